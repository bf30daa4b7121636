// The rows of a listing read one at a time, as the renderer asks for them.
#pragma once

#include "output/result.hpp"
#include "store/db.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

// The rows of `select WHERE where ORDER BY key`, where the key is the first
// column of the select list and unique: only a batch of rows is held,
// however many the query answers. The rows come from one snapshot of the
// database: a transaction that ends, rolled back, with the Rows. On
// PostgreSQL the query runs through a cursor of its own; on SQLite, whose
// driver holds the whole result of a statement with bound values, it runs a
// batch at a time, each from the key where the last one ended.
class Rows {
public:
  Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, std::string key);
  ~Rows();
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  // The next row, or false at the end. Throws DatabaseError.
  bool next(Row &row);

private:
  void fetchBatch();

  Connection &db_;
  std::string select_, where_, key_;
  std::vector<Param> params_;
  bool cursor_ = false; // PostgreSQL: a declared cursor
  std::vector<Row> batch_;
  std::size_t at_ = 0;
  bool exhausted_ = false;
  std::optional<std::string> last_; // the key of the last row read (SQLite)
};

// A streamed table's source (Table::source): the rows of the query as Rows
// reads them, each made into the table's row by `shape` when the renderer
// asks for it. The query starts at once; its snapshot ends with the source.
std::function<bool(TableRow &)> tableSource(Connection &db, std::string select, std::string where,
                                            std::vector<Param> params, std::string key,
                                            std::function<TableRow(const Row &)> shape);

} // namespace ledger
