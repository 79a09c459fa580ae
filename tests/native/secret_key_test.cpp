#include "secrets/secret_key.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "secrets/secret_box.h"
#include "support/private_secret_service.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// The keyring path needs a Secret Service; this one runs on a private bus, so
// the user's own keyring is never reached.
TEST(SecretKeyTest, SecretServiceHoldsOneKeyAndNoKeyFileIsWritten) {
  if (!testing::PrivateKeyring::available())
    FAIL() << "gnome-keyring-daemon or dbus-daemon missing (scripts/install.sh installs it)";
  testing::TempHome home;
  testing::PrivateSessionBus bus;
  testing::PrivateKeyring keyring(bus);
  home.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  home.set_env("XDG_RUNTIME_DIR", std::nullopt);
  home.set_env("QIRVO_SECRET_KEY_STORE", std::nullopt);

  auto created = secret_service_key();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(secret_service_key(), created) << "the second ask finds the stored key";

  auto sealed = protect_secret("hunter2");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(unprotect_secret(*sealed), "hunter2");
  EXPECT_EQ(secret_key_for_sealing(), created);
  EXPECT_FALSE(fs::exists(*secret_key_file_path())) << "with a keyring there is no key on disk";
}

TEST(SecretKeyTest, BusWithoutSecretServiceFallsBackToTheKeyFile) {
  if (!testing::PrivateSessionBus::available()) FAIL() << "dbus-daemon missing (scripts/install.sh installs it)";
  testing::TempHome home;
  testing::PrivateSessionBus bus;
  home.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  home.set_env("QIRVO_SECRET_KEY_STORE", std::nullopt);

  EXPECT_FALSE(secret_service_key().has_value());
}

TEST(SecretKeyTest, ForcedKeyFileIsCreatedOnceAndReused) {
  testing::TempHome home;
  auto first = secret_key_for_sealing();
  ASSERT_TRUE(first.has_value());
  auto path = *secret_key_file_path();
  EXPECT_EQ(fs::file_size(path), first->size());
  EXPECT_EQ(secret_key_for_sealing(), first);
  auto sealed = protect_secret("");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(unprotect_secret(*sealed), "") << "an empty password round-trips";

  // Deleted while running: the next value is sealed under a new key that is
  // on disk again.
  std::filesystem::remove(path);
  auto renewed = secret_key_for_sealing();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed, first);
  EXPECT_TRUE(fs::exists(path));

  // A damaged key file is never replaced: that would lose every sealed value.
  testing::TempHome other;
  testing::write_file(*secret_key_file_path(), "short");
  EXPECT_FALSE(secret_key_for_sealing().has_value());
  EXPECT_EQ(testing::read_file(*secret_key_file_path()), "short");
}

}  // namespace
}  // namespace qirvo
