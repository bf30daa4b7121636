#include "store/books.hpp"

#include "store/digest.hpp"
#include "store/rows.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ledger::books {

namespace {

// An entry's columns in the order of its line.
constexpr std::string_view kEntryColumns[] = {
    "LANCAMENTO",        "CODIGOEMP",    "UNIDADE",     "TIPO_DOCTO",    "NUM_DOCTO", "COD_LOTE",     "CONTA_CONTABIL",
    "CT_CONTRA_PARTIDA", "DEB_CRED",     "ORIGEM",      "COD_CONSTANTE", "APLICACAO", "COD_CONTROLE", "VALOR",
    "DATA_LANCTO",       "DATA_EMISSAO", "COMPLEMENTO", "NUM_CONSTANTE", "HISTORICO", "SEQUENCIA",    "TIPO_EMPR",
    "CLIENTE",           "TIPO_NOTA",    "NUM_NOTA",    "LINHA_NOTA"};

// Entries of a sales invoice, each with its invoice's number in front.
const char *const kOfSalesInvoice = "TIPO_NOTA = 'S' AND NUM_NOTA IS NOT NULL";

} // namespace

std::string entryLine(schema::Engine engine) {
  // The database joins the columns: one value to read per entry, not 25.
  // The numbers come as the text the database gives for them one by one.
  const bool sqlite = engine == schema::Engine::SQLite; // no CONCAT before 3.44
  std::string line;
  for (const std::string_view column : kEntryColumns) {
    if (!line.empty())
      line += sqlite ? " || '|' || " : ", ";
    const std::string name(column);
    // The entry's number and its amount in cents are never NULL. On
    // PostgreSQL a CHAR value made text loses its trailing spaces, as RTRIM
    // would take them, at a fraction of the cost.
    line += name == "LANCAMENTO"                   ? name
            : name == "VALOR"                      ? schema::cents(engine, name)
            : engine == schema::Engine::PostgreSQL ? "COALESCE(CAST(" + name + " AS TEXT), '')"
                                                   : "COALESCE(RTRIM(" + name + "), '')";
  }
  return sqlite ? line : "CONCAT_WS('|', " + line + ")";
}

namespace {

// Invoice numbers asked for at a time.
constexpr std::size_t kNumbersAtATime = 500;

} // namespace

std::map<InvoiceKey, std::string> digestsOf(Connection &db, std::string_view company, std::string_view unit,
                                            const std::set<std::string> &numbers) {
  std::map<InvoiceKey, std::string> digests;
  const std::string unitKey = trimmed(std::string(unit));
  for (auto at = numbers.begin(); at != numbers.end();) {
    std::vector<Param> params = {text(company, 2), text(unit, 8)};
    std::string marks;
    for (std::size_t n = 0; n < kNumbersAtATime && at != numbers.end(); ++n, ++at) {
      marks += n == 0 ? "?" : ", ?";
      params.push_back(text(*at, 10));
    }
    Digest digest;
    std::string current;
    auto close = [&] {
      if (!current.empty())
        digests.emplace(InvoiceKey{unitKey, current}, digest.hex());
    };
    db.each("SELECT NUM_NOTA, " + entryLine(db.engine()) +
                " FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ? AND TIPO_NOTA = 'S' AND NUM_NOTA IN (" + marks +
                ") ORDER BY NUM_NOTA, LANCAMENTO",
            params, [&](const Row &row) {
              const std::string number = trimmed(row[0].value_or(""));
              if (number != current) {
                close();
                current = number;
              }
              if (row[1])
                digest.add(*row[1]);
              digest.add("\n");
            });
    close();
  }
  return digests;
}

long long lastEntry(Connection &db) {
  const std::string last = db.scalar("SELECT MAX(LANCAMENTO) FROM CTBALCON");
  return last.empty() ? 0 : std::stoll(last);
}

namespace {

// The stretches of invoices' entries read so far, in the order they were
// written: an invoice's entries one after the other make a stretch, hashed
// as they come, one digest in progress at a time.
class Stretches {
public:
  Stretches(std::string company, std::string unit, long long after)
      : company_(std::move(company)), unit_(std::move(unit)), last_(after) {}

  // Reads the unit's sales entries written after the last one read, through
  // the primary key from there, without a sort. On SQLite the unary + keeps
  // the planner off the indexes of the other columns, which would read the
  // unit's whole sales ledger.
  void readNew(Connection &db) {
    const std::string plus = db.engine() == schema::Engine::SQLite ? "+" : "";
    Rows rows(db, "SELECT LANCAMENTO, NUM_NOTA, " + entryLine(db.engine()) + " FROM CTBALCON",
              plus + "CODIGOEMP = ? AND " + plus + "UNIDADE = ? AND " + plus + "TIPO_NOTA = 'S'",
              {text(company_, 2), text(unit_, 8)}, "LANCAMENTO", false, Row{std::to_string(last_)});
    rows.each([&](const Row &row) {
      last_ = std::stoll(row[0].value_or("0"));
      const std::string number = trimmed(row[1].value_or(""));
      if (number != current_) {
        close();
        current_ = number;
      }
      if (current_.empty())
        return; // a blank number names no invoice
      if (row[2])
        digest_.add(*row[2]);
      digest_.add("\n");
      ++seen_;
    });
  }

  // The digests of `posted` (number, trimmed, with its number of entries):
  // an invoice read whole in one stretch has its digest from it; any other
  // invoice with entries is read again on its own.
  Json invoicesOf(Connection &db, const std::map<std::string, long long> &posted) {
    close();
    std::set<std::string> apart;
    for (const auto &[number, entries] : posted) {
      const auto found = read_.find(number);
      if (entries > 0 && (found == read_.end() || !found->second.whole || found->second.entries != entries))
        apart.insert(number);
    }
    auto again = digestsOf(db, company_, unit_, apart);
    const std::string unitKey = trimmed(unit_);
    // Appended in order: the numbers are unique, none is looked for. Each
    // digest moves into the answer and leaves the map, held once, not twice.
    Json invoices = Json::object();
    auto &appended = invoices.get_ref<Json::object_t &>();
    for (const auto &[number, entries] : posted) {
      std::string digest;
      if (apart.count(number)) {
        if (const auto found = again.find({unitKey, number}); found != again.end())
          digest = std::move(found->second);
      } else if (const auto found = read_.find(number); found != read_.end() && entries > 0) {
        digest = std::move(found->second.digest);
      }
      appended.emplace_back(number, std::move(digest));
      read_.erase(number);
    }
    return invoices;
  }

private:
  // Ends the stretch in progress; a second stretch of an invoice makes it
  // one to read again.
  void close() {
    if (current_.empty())
      return;
    const auto [at, first] = read_.try_emplace(current_);
    if (first)
      at->second = {digest_.hex(), seen_, true};
    else {
      digest_.hex(); // starts the next digest afresh
      at->second.whole = false;
    }
    current_.clear();
    seen_ = 0;
  }

  struct Read {
    std::string digest;
    long long entries = 0;
    bool whole = true; // in one stretch
  };
  std::string company_, unit_;
  long long last_; // the last entry read
  std::map<std::string, Read> read_;
  Digest digest_;
  std::string current_; // the invoice of the stretch in progress
  long long seen_ = 0;  // its entries read
};

} // namespace

Json runInvoices(Connection &db, std::string_view company, std::string_view unit, long long after,
                 const std::map<std::string, long long> &posted) {
  Stretches stretches{std::string(company), std::string(unit), after};
  stretches.readNew(db);
  return stretches.invoicesOf(db, posted);
}

// The reader reads on a thread and a connection of its own: following the
// run, every interval what the run committed since; otherwise once. A
// failure of its reads leaves the whole run to read after it.
struct FollowedRun::Reader {
  Reader(std::unique_ptr<Connection> own, std::string company, std::string unit, long long after)
      : own(std::move(own)), stretches(std::move(company), std::move(unit), after) {}
  void start(bool once) {
    stopping = once;
    thread = std::thread([this] { follow(); });
  }
  void follow() {
    try {
      for (;;) {
        stretches.readNew(*own);
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, kInterval, [this] { return stopping; }))
          return;
      }
    } catch (...) {
      failed = true;
    }
  }
  void stop() {
    if (!thread.joinable())
      return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

  static constexpr std::chrono::milliseconds kInterval{250};
  std::unique_ptr<Connection> own;
  Stretches stretches;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool failed = false;
  std::thread thread;
};

FollowedRun::FollowedRun(const Connector &connect, std::string_view company, std::string_view unit, long long after,
                         Reading when)
    : company_(company), unit_(unit), after_(after), when_(when) {
  if (!connect)
    return;
  try {
    reader_ = std::make_unique<Reader>(connect(), company_, unit_, after_);
  } catch (const DatabaseError &) {
    return; // no reader: the run is read after it
  }
  if (when_ == Reading::WhileItRuns)
    reader_->start(false);
}

FollowedRun::~FollowedRun() {
  if (reader_)
    reader_->stop();
}

void FollowedRun::stop() {
  if (!reader_ || stopped_)
    return;
  stopped_ = true;
  if (when_ == Reading::WhileItRuns)
    reader_->stop();
  else
    reader_->start(true);
}

Json FollowedRun::invoices(Connection &db, const std::map<std::string, long long> &posted) {
  stop();
  if (reader_) {
    reader_->stop();
    if (!reader_->failed) {
      try {
        reader_->stretches.readNew(*reader_->own);
        return reader_->stretches.invoicesOf(db, posted);
      } catch (const DatabaseError &) {
      }
    }
  }
  return runInvoices(db, company_, unit_, after_, posted);
}

long long eachInvoice(Connection &db, std::string_view company, std::string_view unit,
                      const std::function<void(const InvoiceKey &, const std::string &digest)> &each) {
  // In the order the entries were written. On SQLite the unary + keeps the
  // planner on the table's own order, instead of reading the company through
  // an index and sorting all its entries again for each batch.
  const std::string plus = db.engine() == schema::Engine::SQLite ? "+" : "";
  std::string where = plus + "CODIGOEMP = ?";
  std::vector<Param> params = {text(company, 2)};
  if (!unit.empty()) {
    where += " AND " + plus + "UNIDADE = ?";
    params.push_back(text(unit, 8));
  }
  long long others =
      db.count("SELECT COUNT(*) FROM CTBALCON WHERE " + where + " AND NOT (" + kOfSalesInvoice + ")", params);
  std::map<InvoiceKey, std::unique_ptr<Digest>> digests;
  Rows rows(db, "SELECT LANCAMENTO, UNIDADE, NUM_NOTA, " + entryLine(db.engine()) + " FROM CTBALCON",
            where + " AND " + kOfSalesInvoice, params, "LANCAMENTO");
  Row row;
  while (rows.next(row)) {
    InvoiceKey key{trimmed(row[1].value_or("")), trimmed(row[2].value_or(""))};
    if (key.second.empty()) {
      ++others; // a blank number names no invoice
      continue;
    }
    auto &digest = digests[key];
    if (!digest)
      digest = std::make_unique<Digest>();
    if (row[3])
      digest->add(*row[3]);
    digest->add("\n");
  }
  for (auto &[key, digest] : digests)
    each(key, digest->hex());
  return others;
}

Json postedInvoices(Connection &db, std::string_view company, std::string_view unit,
                    const std::set<std::string> &numbers) {
  auto digests = digestsOf(db, company, unit, numbers);
  const std::string unitKey = trimmed(std::string(unit));
  Json out = Json::object();
  // Each digest moves into the answer and leaves the map: a large run's
  // digests are held once, not twice.
  for (const auto &number : numbers) {
    const auto found = digests.find({unitKey, number});
    if (found == digests.end()) {
      out[number] = std::string();
      continue;
    }
    out[number] = std::move(found->second);
    digests.erase(found);
  }
  return out;
}

void Coverage::add(const std::string &number, const std::string &unit, const std::string &command,
                   const Json &changes) {
  if (!changes.is_object() || !changes.contains("invoices"))
    return;
  const Json &invoices = changes["invoices"];
  if (command == "post" && invoices.is_object())
    for (const auto &[invoice, digest] : invoices.items())
      posted[{unit, trimmed(invoice)}] = {digest.is_string() ? digest.get<std::string>() : "", number};
  else if (command == "unpost" && invoices.is_array())
    for (const auto &undone : invoices)
      if (undone.is_object() && undone.contains("invoice") && undone["invoice"].is_string())
        posted.erase({unit, trimmed(undone["invoice"].get<std::string>())});
}

} // namespace ledger::books
