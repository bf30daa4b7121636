#include "store/rows.hpp"

#include <algorithm>

namespace ledger {

namespace {
// Rows read at a time: a few hundred kilobytes.
constexpr int kBatch = 2000;
} // namespace

Rows::Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, Key key, bool narrowed,
           std::optional<Row> from)
    : db_(db), select_(std::move(select)), where_(std::move(where)), key_(std::move(key)), params_(std::move(params)) {
  for (const auto &k : key_)
    order_ += (order_.empty() ? "" : ", ") + k.column;
  // One snapshot from the first row to the last.
  db_.setAutocommit(false);
  if (db_.engine() != schema::Engine::PostgreSQL) {
    last_ = std::move(from); // the first batch starts after it
    return;
  }
  if (from)
    where_ = "(" + where_ + ") AND " + after(*from, params_);
  cursor_ = true;
  try {
    // One snapshot also for what the command reads beside the rows while
    // they are read (the general ledger's opening balances).
    db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    if (narrowed)
      db_.exec("SET LOCAL cursor_tuple_fraction = 1.0");
    db_.exec("DECLARE ledger_rows NO SCROLL CURSOR FOR " + select_ + " WHERE " + where_ + " ORDER BY " + order_,
             params_);
  } catch (...) {
    db_.rollback();
    db_.setAutocommit(true);
    throw;
  }
}

Rows::~Rows() {
  // Nothing was written: ending the transaction closes the cursor.
  db_.rollback();
  try {
    db_.setAutocommit(true);
  } catch (const DatabaseError &) {
    // The connection closes with the program.
  }
}

std::string Rows::after(const Row &last, std::vector<Param> &params) const {
  auto bind = [&](std::size_t i) {
    const std::string v = *last[i];
    params.push_back(key_[i].integer ? integer(std::stoll(v)) : text(v, v.size()));
  };
  const bool nulls = std::any_of(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(key_.size()),
                                 [](const auto &v) { return !v; });
  if (!nulls) {
    // (a, b) > (?, ?): one range on the key's columns.
    std::string marks;
    for (std::size_t i = 0; i < key_.size(); ++i) {
      bind(i);
      marks += i == 0 ? "?" : ", ?";
    }
    return key_.size() == 1 ? order_ + " > ?" : "(" + order_ + ") > (" + marks + ")";
  }
  // A key with a null (an entry without an account or a date, which SQLite
  // sorts first) is spelt out column by column, as a comparison with null is
  // never true: a > x OR (a = x AND (b > y OR ...)), where every value
  // comes after null.
  std::string condition;
  for (std::size_t i = key_.size(); i-- > 0;) {
    const std::string &c = key_[i].column;
    std::string greater, equal;
    if (last[i]) {
      greater = c + " > ?";
      equal = c + " = ?";
    } else {
      greater = c + " IS NOT NULL";
      equal = c + " IS NULL";
    }
    condition = condition.empty() ? greater : "(" + greater + " OR (" + equal + " AND " + condition + "))";
  }
  // The marks in the order they appear: column by column, its greater
  // before its equal.
  for (std::size_t i = 0; i < key_.size(); ++i)
    if (last[i]) {
      bind(i);
      if (i + 1 < key_.size())
        bind(i);
    }
  return condition;
}

std::string Rows::nextBatch(std::vector<Param> &params) const {
  if (cursor_)
    return "FETCH FORWARD " + std::to_string(kBatch) + " FROM ledger_rows";
  params = params_;
  std::string where = where_;
  if (last_)
    where = "(" + where + ") AND " + after(*last_, params);
  return select_ + " WHERE " + where + " ORDER BY " + order_ + " LIMIT " + std::to_string(kBatch);
}

void Rows::fetchBatch() {
  std::vector<Param> params;
  const std::string sql = nextBatch(params);
  batch_ = db_.query(sql, params);
  if (!cursor_ && !batch_.empty())
    last_ = batch_.back();
  at_ = 0;
  exhausted_ = batch_.size() < static_cast<std::size_t>(kBatch);
}

void Rows::each(const std::function<void(const Row &)> &take) {
  while (at_ < batch_.size())
    take(batch_[at_++]);
  while (!exhausted_) {
    std::vector<Param> params;
    const std::string sql = nextBatch(params);
    std::size_t taken = 0;
    db_.each(sql, params, [&](const Row &row) {
      ++taken;
      take(row);
      if (!cursor_) // the key, where the next batch starts
        last_ = Row(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(key_.size()));
    });
    exhausted_ = taken < static_cast<std::size_t>(kBatch);
  }
}

bool Rows::next(Row &row) {
  if (at_ == batch_.size()) {
    if (exhausted_)
      return false;
    fetchBatch();
    if (batch_.empty())
      return false;
  }
  row = std::move(batch_[at_++]);
  return true;
}

std::function<bool(TableRow &)> tableSource(Connection &db, std::string select, std::string where,
                                            std::vector<Param> params, std::string key,
                                            std::function<TableRow(const Row &)> shape, bool narrowed) {
  auto rows =
      std::make_shared<Rows>(db, std::move(select), std::move(where), std::move(params), std::move(key), narrowed);
  return [rows, shape = std::move(shape), row = Row{}](TableRow &out) mutable {
    if (!rows->next(row))
      return false;
    out = shape(row);
    return true;
  };
}

} // namespace ledger
