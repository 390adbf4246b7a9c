#pragma once
// The program's own modules: shared objects built from some of its subsystems, which take
// everything else of ours from the executable that loads them. Each is loaded on first use, so a
// process that never needs one never maps the libraries behind it.
#include <string>

namespace monitor {

// Finds a module beside the executable (a build tree), else in the installed program's library
// folder, never where the environment or the working folder points, and loads it with every
// symbol bound at once, so a module that does not fit this program fails here and not later. It
// is never unloaded: the libraries it maps cannot always be unloaded safely once initialised.
// One thread at a time.
class moduleLoader {
 public:
  // file: the module's file name; symbol: its one exported entry function. global: its symbols
  // become visible to everything loaded later, as a linked library's are.
  moduleLoader(std::string file, std::string symbol, bool global)
      : file_(std::move(file)), symbol_(std::move(symbol)), global_(global) {}

  // The entry function's address; null when the module cannot be found or loaded, and error()
  // then says why. Looked up once.
  void* entry();
  const std::string& error() const { return error_; }

 private:
  std::string file_;
  std::string symbol_;
  bool global_;
  bool tried_ = false;
  void* entry_ = nullptr;
  std::string error_;
};

// The table of entries a module's entry function hands back, typed.
template <class Entries>
class moduleEntries {
 public:
  moduleEntries(std::string file, std::string symbol, bool global)
      : loader_(std::move(file), std::move(symbol), global) {}

  // Null when the module cannot be loaded; error() then says why.
  const Entries* entries() {
    if (!asked_) {
      asked_ = true;
      if (void* f = loader_.entry()) entries_ = reinterpret_cast<const Entries* (*)()>(f)();
    }
    return entries_;
  }
  const std::string& error() const { return loader_.error(); }

 private:
  moduleLoader loader_;
  bool asked_ = false;
  const Entries* entries_ = nullptr;
};

}  // namespace monitor
