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
#include "store/books.hpp"

#include <array>
#include <map>
#include <set>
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
void append(App &app, std::string_view company, std::string_view unit, Json changes);
// The same for a command and arguments of another invocation (work of an
// interrupted run, found and recorded by a later command).
void append(App &app, std::string_view company, std::string_view unit, const std::string &command,
            const std::string &arguments, Json changes);

// Records the tables and indexes that a command creating tables (init, demo)
// created, as updateSchema reports them: an update refused part-way, after
// something committed, as a record of what stays, marked "failed" with the
// database's refusal; a complete one (only when `complete`: demo records it
// in its own record) as the tables it created, if any.
SchemaRecord recordCreated(App &app, bool complete);

// A record as its hash covers it: its time, database user, operating-system
// user, company, unit, command, arguments and changes, as stored.
using RecordFields = std::array<std::string, 8>;
// The record's hash (SHA-256, hexadecimal) of the text: the hash of the
// company's record before it, its number, then each field without trailing
// spaces (NULL as nothing), each followed by a line feed.
std::string recordHash(const std::string &previous, const std::string &number, const RecordFields &fields);

// Adds to a post's changes what it committed, for the checks of verify: the
// digest of each invoice its run posted (`posted`: numbers, each with its
// entries; `run` followed them) under "invoices", and "refused" when it
// committed nothing.
void describePostedWork(App &app, books::FollowedRun &run, const std::map<std::string, long long> &posted,
                        Json &changes);

// Before a posting run of a unit: the record that it started, with its
// period (after `after` up to and including `upTo`, YYYYMMDD), so that a run
// that never writes its outcome (killed, or stopped by a failure) is found.
void recordRunStart(App &app, std::string_view company, std::string_view unit, const std::string &after,
                    const std::string &upTo);
// Under the unit's run lock, before a command's work: when the unit's last
// post record is a start, its run ended without recording its outcome. The
// invoices of its period that it left posted and that no record covers are
// then recorded, with their digests, in a post record of that run marked
// "recovered" (which also closes the start).
void recoverInterruptedRun(App &app, std::string_view company, std::string_view unit);

// The changes as stored (ASCII JSON) and back; strings hold stored text.
std::string storedChanges(Json changes);
Json changesFrom(std::string_view stored);
// The changes as one line of stored text, for a person.
std::string changesText(const Json &changes);

} // namespace ledger::trail
