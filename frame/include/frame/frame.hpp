// Everything a module needs: field kinds, session and module record, the
// module loader, the statement runner, the rule of ODBC results and the
// calendar dates.
#pragma once

#include "frame/calendar.hpp"
#include "frame/fields.hpp"
#include "frame/module.hpp"
#include "frame/odbc_result.hpp"
#include "frame/statement.hpp"

// Marks a module's entry function: the one symbol its library exports.
#define MODULE_ENTRY extern "C" __attribute__((visibility("default")))
