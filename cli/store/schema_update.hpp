// What `ledger init` (and `demo`) brings a database up to: every table and
// index of the schema. A table that is there but lacks a column is not
// something init can mend; it is named, and nothing is changed.
#pragma once

#include "store/db.hpp"

#include <string>
#include <vector>

namespace ledger {

struct SchemaUpdate {
  std::vector<std::string> tables, indexes; // what was created
};

// Creates, in one transaction, the tables of `missingTables` and every index
// of the schema that the database lacks. Throws Failure (exit 3) naming the
// columns a present table lacks, before anything is created, and when the
// database refuses a statement (then nothing stays created).
SchemaUpdate updateSchema(Connection &db, const std::vector<std::string> &missingTables);

// The columns of a CREATE TABLE statement, in order.
std::vector<std::string> columnsOf(const std::string &createTable);

} // namespace ledger
