#pragma once
// A Secret Service of the test's own: a private D-Bus session bus
// (dbus-daemon with a generated configuration) and a gnome-keyring-daemon on
// it whose keyrings live in a temporary folder, unlocked with a throwaway
// password. Tests that must reach a Secret Service point
// DBUS_SESSION_BUS_ADDRESS at address() and never see the user's keyring.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qirvo::testing {

class PrivateSessionBus {
 public:
  static bool available();
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Whether some peer owns `name` on this bus (asked with dbus-send).
  bool name_has_owner(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

class PrivateKeyring {
 public:
  static bool available();  // gnome-keyring-daemon is installed
  explicit PrivateKeyring(const PrivateSessionBus& bus);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace qirvo::testing
