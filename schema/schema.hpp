// The database definition of every table, for each engine we run on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace schema {

enum class Engine { SQLite, PostgreSQL, SQLServer };

// The CREATE statements of all tables and indexes, in order, for the engine.
std::vector<std::string> statements(Engine engine);

// The engine behind a DBMS name as SQLGetInfo(SQL_DBMS_NAME) reports it.
Engine engineFromDbmsName(std::string_view dbmsName);

} // namespace schema
