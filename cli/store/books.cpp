#include "store/books.hpp"

#include "store/digest.hpp"
#include "store/rows.hpp"

#include <memory>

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

Json runInvoices(Connection &db, std::string_view company, std::string_view unit, long long after,
                 const std::map<std::string, long long> &posted) {
  std::map<std::string, std::string> out; // in the order of their numbers
  std::set<std::string> apart;            // read again on their own
  Digest digest;
  std::string current;
  long long seen = 0;
  auto close = [&] {
    if (current.empty())
      return;
    const std::string hex = digest.hex();
    if (apart.count(current))
      return;
    if (out.count(current)) { // a second stretch
      out.erase(current);
      apart.insert(current);
    } else if (seen != posted.at(current)) {
      apart.insert(current);
    } else {
      out[current] = hex;
    }
  };
  {
    // The unit's sales entries after the run's start, in the order they
    // were written: read through the primary key from where the run began,
    // without a sort. On SQLite the unary + keeps the planner off the indexes of the
    // other columns, which would read the unit's whole sales ledger.
    const std::string plus = db.engine() == schema::Engine::SQLite ? "+" : "";
    Rows rows(db, "SELECT LANCAMENTO, NUM_NOTA, " + entryLine(db.engine()) + " FROM CTBALCON",
              plus + "CODIGOEMP = ? AND " + plus + "UNIDADE = ? AND " + plus + "TIPO_NOTA = 'S'",
              {text(company, 2), text(unit, 8)}, "LANCAMENTO", false, Row{std::to_string(after)});
    rows.each([&](const Row &row) {
      const std::string number = trimmed(row[1].value_or(""));
      if (!posted.count(number))
        return; // an entry of another invoice, not the run's
      if (number != current) {
        close();
        current = number;
        seen = 0;
      }
      if (row[2])
        digest.add(*row[2]);
      digest.add("\n");
      ++seen;
    });
    close();
  }
  for (const auto &[number, entries] : posted)
    if (!out.count(number) && entries > 0)
      apart.insert(number);
  const std::string unitKey = trimmed(std::string(unit));
  const auto read = digestsOf(db, company, unit, apart);
  for (const auto &number : apart) {
    const auto found = read.find({unitKey, number});
    out[number] = found == read.end() ? std::string() : found->second;
  }
  // Appended in order: the numbers are unique, none is looked for. Each
  // digest moves into the answer and leaves the map, held once, not twice.
  Json invoices = Json::object();
  auto &appended = invoices.get_ref<Json::object_t &>();
  for (const auto &[number, entries] : posted) {
    const auto found = out.find(number);
    if (found == out.end()) {
      appended.emplace_back(number, std::string());
      continue;
    }
    appended.emplace_back(number, std::move(found->second));
    out.erase(found);
  }
  return invoices;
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
