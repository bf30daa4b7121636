// Everything a module needs: field kinds, session and module record, the
// module loader, the statement runner, the item-account row and the test of
// a real calendar date.
#pragma once

#include "frame/calendar.hpp"
#include "frame/fields.hpp"
#include "frame/item_account.hpp"
#include "frame/module.hpp"
#include "frame/statement.hpp"

// Marks a module's entry function: the one symbol its library exports.
#define MODULE_ENTRY extern "C" __attribute__((visibility("default")))
