#pragma once

#include "ModuleCore.h"

#include <optional>
#include <string>

// The module's memory kept between runs: its password and configuration, as a small
// text file of "key=value" lines, readable only by its owner.
namespace modulesim {

struct State {
    Configuration configuration = factoryConfiguration();
    std::optional<Password> password;
};

// nullopt with a reason in `error` when the file cannot be read or has a bad line.
// A missing file gives the factory state.
std::optional<State> loadState(const std::string& path, std::string& error);
bool saveState(const std::string& path, const Configuration& configuration, const Password& password,
               std::string& error);

// A password as the user types it (UTF-8) in the module's form: Windows-1251, blank-padded,
// first five characters. nullopt when a character has no Windows-1251 code.
std::optional<Password> passwordFromText(const std::string& utf8);
std::string passwordToText(const Password& password);

}  // namespace modulesim
