// How a host calls the posting run: the ten parameters of INVPOSTG laid out
// as the host lays them out (the two reserved fields and the message area
// blank, the run status blank until the host's check writes it), passed
// through the module loader. Shared by the hosts of this project: the ledger
// program, the benchmark and the tests' posting process.
#pragma once

#include "frame/fields.hpp"
#include "frame/module.hpp"

#include <string>
#include <string_view>

namespace posting {

inline constexpr std::string_view kPostingModule = "PGMS\\INVPOSTG.DLL";

// Runs INVPOSTG on the parameter file in the caller's session; returns the
// run status it leaves.
// The path must fit the 256-character field (checked by the caller).
inline std::string callPosting(std::string_view parameterFilePath, const frame::SessionContext &session) {
  frame::Text<8> reserved8;
  reserved8.clear();
  frame::Text<256> messageArea;
  messageArea.clear();
  frame::Text<256> parameterFile;
  parameterFile.set(parameterFilePath);
  frame::Digits<5> runStatus;
  runStatus.fill(' ');
  frame::Text<15> reserved15;
  reserved15.clear();
  frame::ModuleLoader::callWithSession(kPostingModule, session, &reserved8, &messageArea, &parameterFile, &runStatus,
                                       &reserved15);
  return runStatus.str();
}

} // namespace posting
