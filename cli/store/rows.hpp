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

// A column of the order in which Rows reads: its expression, and whether its
// values are whole numbers (bound as such when a batch starts after them).
struct KeyColumn {
  std::string column;
  bool integer = false;
};
// The order of a listing: its first columns, which together are unique.
using Key = std::vector<KeyColumn>;

// The rows of `select WHERE where ORDER BY key`, where the key's columns are
// the first columns of the select list and together unique: only a batch of
// rows is held, however many the query answers. The rows come from one
// snapshot of the database: a transaction that ends, rolled back, with the
// Rows, and so do the queries the command runs on the connection while the
// Rows last. On PostgreSQL the query runs through a cursor of its own; on SQLite,
// whose driver holds the whole result of a statement with bound values, it
// runs a batch at a time, each from the key where the last one ended.
//
// A cursor's plan on PostgreSQL favours its first rows: it walks the key's
// index and filters. That suits a whole listing; when a filter narrows it
// (`narrowed`), the plan is made for all the rows instead, so it reads only
// the matching ones through an index of the filter.
//
// With `from` (the key's values), the rows start after it: the key's own
// range, which SQLite would not tell from a second bound on the key in
// `where` (it keeps to one, the first, and filters by the other).
class Rows {
public:
  Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, Key key, bool narrowed = false,
       std::optional<Row> from = std::nullopt);
  // A key of one whole-number column (an entry's or a record's number).
  Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, std::string key,
       bool narrowed = false, std::optional<Row> from = std::nullopt)
      : Rows(db, std::move(select), std::move(where), std::move(params), Key{{std::move(key), true}}, narrowed,
             std::move(from)) {}
  ~Rows();
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  // The next row, or false at the end. Throws DatabaseError.
  bool next(Row &row);
  // Each row not yet read, passed to `take` as it comes: only that row is
  // held, not a batch. Throws DatabaseError.
  void each(const std::function<void(const Row &)> &take);

private:
  // The statement that reads the next batch, with its values.
  std::string nextBatch(std::vector<Param> &params) const;
  void fetchBatch();
  // The condition that a row comes after `last` in the key's order, its
  // values added to `params`.
  std::string after(const Row &last, std::vector<Param> &params) const;

  Connection &db_;
  std::string select_, where_;
  Key key_;
  std::string order_; // the key's columns, comma-separated
  std::vector<Param> params_;
  bool cursor_ = false; // PostgreSQL: a declared cursor
  std::vector<Row> batch_;
  std::size_t at_ = 0;
  bool exhausted_ = false;
  std::optional<Row> last_; // the key of the last row read (SQLite)
};

// A streamed table's source (Table::source): the rows of the query as Rows
// reads them, each made into the table's row by `shape` when the renderer
// asks for it. The query starts at once; its snapshot ends with the source.
std::function<bool(TableRow &)> tableSource(Connection &db, std::string select, std::string where,
                                            std::vector<Param> params, std::string key,
                                            std::function<TableRow(const Row &)> shape, bool narrowed = false);

} // namespace ledger
