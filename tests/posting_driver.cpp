// A host process of its own, for the posting tests that need more than one:
// it opens its connection as the host does (ODBC 2 behaviour) and either
// posts a period through INVPOSTG or holds a lock on a table for a while.
//
//   posting_driver post <connection string> <setup statement> <parameter file> <start directory>
//       After connecting, runs the setup statement (unless empty), creates
//       the file "ready-<pid>" in the start directory and waits until the
//       file "go" appears there, so that several runs start together. Then
//       calls INVPOSTG for company 01, unit MATRIZ with the parameter file
//       and prints the run status.
//   posting_driver lock <connection string> <setup statement> <table> <milliseconds>
//       After connecting and the setup statement, takes the table in ACCESS
//       EXCLUSIVE mode inside a transaction, holds it that long, then ends the
//       transaction.
//
// Exit status 0 when the work was done (whatever the run status), 2 on a
// usage or connection error.
#include "database/connection.hpp"
#include "frame/frame.hpp"
#include "posting/call.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using database::Connection;

int post(Connection &db, const std::string &parameterFile, const std::filesystem::path &startDirectory) {
  std::ofstream(startDirectory / ("ready-" + std::to_string(getpid())));
  while (!std::filesystem::exists(startDirectory / "go"))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  frame::HostSession session;
  session.company.set("01");
  session.unit.set("MATRIZ");
  session.dbmsName.set("DRIVER");
  session.environment.set(db.env());
  session.connection.set(db.conn());
  const std::string status = posting::callPosting(parameterFile, session.context());
  std::printf("%s\n", status.c_str());
  return 0;
}

int holdLock(Connection &db, const std::string &table, int milliseconds) {
  db.setAutocommit(false);
  db.exec("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  db.rollback();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: posting_driver post|lock <connection string> <setup statement> <file|table> "
                         "<directory|ms>\n");
    return 2;
  }
  const std::string command = argv[1];
  try {
    Connection db(argv[2]);
    if (*argv[3] != '\0')
      db.exec(argv[3]);
    if (command == "post")
      return post(db, argv[4], argv[5]);
    if (command == "lock")
      return holdLock(db, argv[4], std::stoi(argv[5]));
  } catch (const database::DatabaseError &e) {
    std::fprintf(stderr, "posting_driver: %s\n  %s\n", e.what(), e.driverMessage().c_str());
    return 2;
  }
  std::fprintf(stderr, "posting_driver: unknown command %s\n", command.c_str());
  return 2;
}
