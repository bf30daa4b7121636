// The ledger program's own database access: the connection every host of ours
// opens (ODBC 2 behaviour, as the host application), for the few queries the
// program runs itself to validate input and to report what a module changed.
// Values always travel as bound parameters, never inside the statement text.
#pragma once

#include "database/connection.hpp"

namespace ledger {

using database::Connection;
using database::DatabaseError;
using database::decimal;
using database::diagnostics;
using database::integer;
using database::null;
using database::Param;
using database::Row;
using database::text;

} // namespace ledger
