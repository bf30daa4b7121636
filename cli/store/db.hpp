// The ledger program's own database access: the connection every host of ours
// opens (ODBC 2 behaviour, as the host application), for the few queries the
// program runs itself to validate input and to report what a module changed.
// Values always travel as bound parameters, never inside the statement text.
#pragma once

#include "frame/connection.hpp"

namespace ledger {

using frame::Connection;
using frame::DatabaseError;
using frame::decimal;
using frame::diagnostics;
using frame::integer;
using frame::null;
using frame::Param;
using frame::Row;
using frame::text;

} // namespace ledger
