/*
 * Maps a module path to an exported entry function. The path is first refused if it could leave
 * the module root; otherwise it becomes a file under MODULE_ROOT, which is opened with dlopen and
 * searched for a symbol named after the path's last component. Found entries live in a
 * process-wide map keyed by the path, so later calls skip the filesystem. Each failure is written
 * to stderr and nothing of it is remembered.
 */
#include "frame/module.hpp"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace frame {

namespace {

// Entries found so far, by module path. Libraries are never unloaded, so a
// remembered entry stays valid for the life of the process.
std::map<std::string, void *, std::less<>> &foundEntries() {
  // std::less<> lets find look up a string_view without first building a std::string.
  static std::map<std::string, void *, std::less<>> entries;
  return entries;
}

std::string moduleRoot() {
  const char *root = std::getenv("MODULE_ROOT");
  if (root != nullptr && *root != '\0')
    return root;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr)
    return cwd;
  return ".";
}

// The module's name: the last component of the path without ".DLL".
std::string entryName(std::string_view modulePath) {
  // Either separator counts: "PGMS\DEL\ACMAPDEL.DLL" and "PGMS/DEL/ACMAPDEL.DLL" both give
  // "ACMAPDEL".
  const auto slash = modulePath.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? modulePath : modulePath.substr(slash + 1);
  // The suffix test is case-sensitive, so a path ending in ".dll" keeps that suffix in the symbol
  // name.
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".DLL")
    name.remove_suffix(4);
  return std::string(name);
}

} // namespace

std::string ModuleLoader::whyRefused(std::string_view modulePath) {
  if (modulePath.size() >= 2 && std::isalpha(static_cast<unsigned char>(modulePath[0])) && modulePath[1] == ':')
    return "it starts with a drive";
  if (!modulePath.empty() && (modulePath[0] == '\\' || modulePath[0] == '/'))
    return "it is absolute";
  std::size_t start = 0;
  // Walks the segments between separators: a doubled separator, or one at the end, gives an empty
  // segment and the path is refused.
  for (;;) {
    const std::size_t end = modulePath.find_first_of("\\/", start);
    const std::string_view segment =
        modulePath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty())
      return "it has an empty segment";
    if (segment == "." || segment == "..")
      return "it has a \"" + std::string(segment) + "\" segment";
    if (end == std::string_view::npos)
      return {};
    start = end + 1;
  }
}

std::string ModuleLoader::fileFor(std::string_view modulePath) {
  std::string relative(modulePath);
  for (char &c : relative)
    if (c == '\\')
      c = '/';
  if (relative.size() >= 4 && relative.compare(relative.size() - 4, 4, ".DLL") == 0)
    relative.replace(relative.size() - 4, 4, ".so");
  std::string root = moduleRoot();
  if (!root.empty() && root.back() != '/')
    root += '/';
  return root + relative;
}

void *ModuleLoader::resolve(std::string_view modulePath) {
  auto &entries = foundEntries();
  if (auto found = entries.find(modulePath); found != entries.end())
    return found->second;

  if (const std::string why = whyRefused(modulePath); !why.empty()) {
    std::fprintf(stderr, "module %.*s: refused: %s; a module path names a file inside the module root\n",
                 static_cast<int>(modulePath.size()), modulePath.data(), why.c_str());
    return nullptr;
  }
  const std::string file = fileFor(modulePath);
  // RTLD_NOW binds every symbol of the library at load, so a missing dependency fails here with a
  // message rather than at a later call.
  void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    std::fprintf(stderr, "module %.*s: cannot load %s: %s\n", static_cast<int>(modulePath.size()), modulePath.data(),
                 file.c_str(), why != nullptr ? why : "unknown reason");
    return nullptr;
  }
  const std::string name = entryName(modulePath);
  // Clears any earlier error so that the one read after dlsym belongs to it.
  dlerror();
  void *entry = dlsym(library, name.c_str());
  if (entry == nullptr) {
    const char *why = dlerror();
    std::fprintf(stderr, "module %.*s: %s has no entry %s: %s\n", static_cast<int>(modulePath.size()),
                 modulePath.data(), file.c_str(), name.c_str(), why != nullptr ? why : "symbol not found");
    return nullptr;
  }
  entries.emplace(std::string(modulePath), entry);
  return entry;
}

} // namespace frame
