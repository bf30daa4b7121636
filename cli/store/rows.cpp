#include "store/rows.hpp"

namespace ledger {

namespace {
// Rows read at a time: a few hundred kilobytes.
constexpr int kBatch = 2000;
} // namespace

Rows::Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, std::string key)
    : db_(db), select_(std::move(select)), where_(std::move(where)), key_(std::move(key)), params_(std::move(params)) {
  // One snapshot from the first row to the last.
  db_.setAutocommit(false);
  if (db_.engine() != schema::Engine::PostgreSQL)
    return;
  cursor_ = true;
  try {
    db_.exec("DECLARE ledger_rows NO SCROLL CURSOR FOR " + select_ + " WHERE " + where_ + " ORDER BY " + key_, params_);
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

void Rows::fetchBatch() {
  if (cursor_) {
    batch_ = db_.query("FETCH FORWARD " + std::to_string(kBatch) + " FROM ledger_rows");
  } else {
    std::vector<Param> params = params_;
    std::string where = where_;
    if (last_) {
      where = "(" + where + ") AND " + key_ + " > ?";
      params.push_back(integer(std::stoll(*last_)));
    }
    batch_ = db_.query(select_ + " WHERE " + where + " ORDER BY " + key_ + " LIMIT " + std::to_string(kBatch), params);
    if (!batch_.empty())
      last_ = batch_.back()[0];
  }
  at_ = 0;
  exhausted_ = batch_.size() < static_cast<std::size_t>(kBatch);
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
                                            std::function<TableRow(const Row &)> shape) {
  auto rows = std::make_shared<Rows>(db, std::move(select), std::move(where), std::move(params), std::move(key));
  return [rows, shape = std::move(shape), row = Row{}](TableRow &out) mutable {
    if (!rows->next(row))
      return false;
    out = shape(row);
    return true;
  };
}

} // namespace ledger
