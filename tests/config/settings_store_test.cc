// Settings store: lookup, the set rules with their kind changes, and ApplySaved.
#include "config/settings_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace vemo {
namespace {

TEST(SettingsStoreTest, MissingNamesReadAsZeroFalseEmpty) {
  SettingsStore store;
  store.SetInt("Port", 21, true);
  // Lookup matches the name exactly: case and a trailing blank both make a different name.
  EXPECT_EQ(store.GetInt("port"), 0);  // case matters
  EXPECT_EQ(store.GetInt("Port "), 0);
  EXPECT_FALSE(store.GetBool("Nothing"));
  EXPECT_EQ(store.GetString("Nothing"), "");
  // A null name reads as 0, and setting under a null name adds nothing. A null string value is
  // stored as empty, so the store holds only Port and Port2.
  EXPECT_EQ(store.GetInt(nullptr), 0);
  store.SetInt(nullptr, 5, true);
  store.SetString("Port2", nullptr, true);
  EXPECT_EQ(store.Snapshot().size(), 2u);
  EXPECT_EQ(store.GetString("Port2"), "");
}

TEST(SettingsStoreTest, KindChangeResetsTheOtherValuesAndKeepsPosition) {
  SettingsStore store;
  store.SetInt("Port", 21, true);
  store.SetBool("MainDialog", true, false);
  // Setting an existing name with another kind keeps its place and resets the values of the other
  // kinds. The int reads 0 after a string is set, and the string reads empty after a bool.
  store.SetString("Port", "2121", true);  // same name again: stays first
  EXPECT_EQ(store.GetInt("Port"), 0);
  EXPECT_EQ(store.GetString("Port"), "2121");
  store.SetBool("Port", true, false);
  EXPECT_EQ(store.GetString("Port"), "");
  EXPECT_TRUE(store.GetBool("Port"));
  store.SetInt("Port", 7, true);
  EXPECT_FALSE(store.GetBool("Port"));

  const std::vector<Setting> records = store.Snapshot();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "Port");
  EXPECT_EQ(records[0].kind, SettingKind::kInt);
  EXPECT_EQ(records[0].intValue, 7);
  // The persistent flag follows the latest set call, here the SetInt with true.
  EXPECT_TRUE(records[0].persistent);
  EXPECT_EQ(records[1].name, "MainDialog");
  EXPECT_FALSE(records[1].persistent);
}

TEST(SettingsStoreTest, StringValuesEndAtTheirFirstNul) {
  SettingsStore store;
  store.SetString("Greeting", std::string("Hi\0there", 8), true);
  // The string is cut at its first NUL, so 8 bytes are stored as "Hi".
  EXPECT_EQ(store.GetString("Greeting"), "Hi");
}

TEST(SettingsStoreTest, ApplySavedSetsOnlyPersistentRecords) {
  SettingsStore store;
  store.SetInt("Port", 21, true);
  store.SetBool("MainDialog", false, false);
  store.SetString("Greeting", "", true);

  std::vector<Setting> copy = store.Snapshot();
  setIntIn(copy, "Port", 2121, true);
  setBoolIn(copy, "MainDialog", true, false);  // not saved: must not reach the store
  setStringIn(copy, "Greeting", "Hello", true);
  setBoolIn(copy, "NewOne", true, true);
  // Only records marked persistent in the copy are applied, so MainDialog keeps false. A
  // persistent name new to the store is appended at the end.
  store.ApplySaved(copy);

  EXPECT_EQ(store.GetInt("Port"), 2121);
  EXPECT_FALSE(store.GetBool("MainDialog"));
  EXPECT_EQ(store.GetString("Greeting"), "Hello");
  EXPECT_TRUE(store.GetBool("NewOne"));
  EXPECT_EQ(store.Snapshot().back().name, "NewOne");
}

TEST(SettingsStoreTest, OneStoreAcrossThreads) {
  SettingsStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread builds its own name. All four threads also write
    // "Shared" at the same time.
    threads.emplace_back([t, &store] {
      for (int i = 0; i < 200; ++i) {
        store.SetInt("Shared", i, false);
        store.SetInt(("Own" + std::to_string(t)).c_str(), i, false);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Shared plus Own0 to Own3 make five records. Each thread's last write leaves its own name at
  // 199.
  EXPECT_EQ(store.Snapshot().size(), 5u);
  EXPECT_EQ(store.GetInt("Own3"), 199);
}

}  // namespace
}  // namespace vemo
