// The program's audit trail (GRLATRIL): one record per command that changed
// the database, appended in the transaction of the command's work (a
// posting run's after the run, since its invoices commit one by one). The
// program only ever inserts into the trail; nothing of it updates or deletes
// a record.
//
// The host application keeps a log of its own removals (GRLAAUDT, written by
// its AUDTRAIL module inside a product purge); that log stays the host's, and
// a purge's record here counts the rows it gained among the purge's changes.
#pragma once

#include "app.hpp"

#include <string>
#include <string_view>

namespace ledger::trail {

// The arguments of the command (its name given, as "item-account add") as
// the trail records them: the words after the command's name, without the
// global options wherever they stand (the database file, the connection
// string and its password, the output form never go in), in the stored code
// page.
std::string argumentsOf(int argc, char **argv, const std::string &command);

// Appends the record of the command the App runs (its invocation), for a
// company and unit (blank: the whole database), with what it changed: a JSON
// object whose strings hold stored text. Throws DatabaseError when the
// database refuses it.
void append(App &app, std::string_view company, std::string_view unit, const Json &changes);

// The changes as stored (ASCII JSON) and back; strings hold stored text.
std::string storedChanges(const Json &changes);
Json changesFrom(std::string_view stored);
// The changes as one line of stored text, for a person.
std::string changesText(const Json &changes);

} // namespace ledger::trail
