// What `ledger init` (and `demo`) brings a database up to: every table and
// index of the schema. A table that is there but lacks a column is not
// something init can mend; it is named, and nothing is changed.
#pragma once

#include "store/db.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ledger {

struct SchemaUpdate {
  std::vector<std::string> tables, indexes; // what was created
};

// Writes the trail record of what an update created (`failure`: the
// statement the database refused, when it refused one after others had
// committed).
using SchemaRecord = std::function<void(const SchemaUpdate &created, const DatabaseError *failure)>;

// Creates, in one transaction, the tables of `missingTables` and every index
// of the schema that the database lacks, and renews the database's guards;
// the trail's own tables come first. Throws Failure (exit 3) naming the
// columns a present table lacks, before anything is created, and when the
// database refuses a statement: then nothing stays created, except on an
// engine that commits each CREATE at once, where what was created before it
// stays and is named in the message. `record` (when given) writes the trail
// record: in the update's own transaction, after the statements, so that the
// record commits with the tables; and where a CREATE commits at once, also
// after a refusal that left something committed, with what stays.
SchemaUpdate updateSchema(Connection &db, const std::vector<std::string> &missingTables,
                          const SchemaRecord &record = {});

// The columns of a CREATE TABLE statement, in order.
std::vector<std::string> columnsOf(const std::string &createTable);

} // namespace ledger
