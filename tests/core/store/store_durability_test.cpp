/*
 * Checks that a store written by a child process and killed with SIGKILL reopens intact and keeps
 * every write the child acknowledged. Each round starts the writer on a fresh number range and
 * reads 120 acknowledgement lines. It then kills the writer and checks the database at two levels.
 * First, SQLite's own integrity check runs on a raw connection. Then the store layer checks that
 * no row is half-written, that no batch is partly stored, and that every acknowledged number can
 * still be found.
 */
#include "core/platform/sqlite.h"
#include "core/store/store.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>

namespace vd::store {
namespace {

TEST(StoreDurability, KilledWriterLeavesAnIntactDatabaseWithEveryAcknowledgedWrite) {
  test::TempDir dir;
  const std::string writer = test::builtProgram("tests/core/store/store_writer");
  std::set<long> acknowledged;
  long first = 1;
  for (int round = 0; round < 3; ++round) {
    auto child = test::Subprocess::start(writer, {dir.path().string(), std::to_string(first)});
    long last = first;
    for (int seen = 0; seen < 120; ++seen) {
      const auto line = child.readLine();
      ASSERT_TRUE(line.has_value()) << "the writer stopped early";
      // Everything from the fifth character on is read as the write's number.
      last = std::stol(line->substr(4));
      acknowledged.insert(last);
    }
    child.kill(SIGKILL);  // lands somewhere inside the next writes
    ASSERT_EQ(child.wait(), -SIGKILL);
    // The child may have written numbers past the last one it reported, so the next round starts
    // 1000 higher. Its rows then cannot collide with those. For example, if the last line read is
    // 1119, the next writer starts at 2119.
    first = last + 1000;  // leave room for writes done but not yet acknowledged

    {
      // The raw connection lives only inside this block, so it is closed before the store opens
      // the same file.
      auto db = std::move(platform::sqlite::Connection::open(dir / "korvel-notes-local.sqlite").value());
      auto check = std::move(db->statement("PRAGMA integrity_check").value());
      ASSERT_TRUE(check.step().value());
      EXPECT_EQ(check.text(0), "ok");
    }
    auto store = std::move(openDatabase(dir.path(), "korvel-notes-local").value());
    const auto rows = store->all("notes");
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    std::map<long, int> batchParts;
    for (const auto& row : rows.value()) {
      const long n = row["n"].get<long>();
      // Each row's padding is 3000 copies of one letter picked by n modulo 26; for example, n = 27
      // expects 3000 'b's. A shorter or different pad means the row was torn.
      ASSERT_EQ(row["pad"], std::string(3000, static_cast<char>('a' + n % 26))) << "half-written row " << n;
      // Rows whose n is a multiple of ten come in groups of five sharing one n, so each group is
      // counted here.
      if (n % 10 == 0) ++batchParts[n];
    }
    for (const auto& [n, parts] : batchParts) EXPECT_EQ(parts, 5) << "batch " << n << " only partly stored";
    // A batch over two tables and meta: its three writes are there together or not at all.
    for (long n = 5; n < first; n += 10) {
      const std::string key = std::to_string(n);
      const bool note = store->get("notes", key + "-note").value().has_value();
      EXPECT_EQ(store->get("tags", key + "-tag").value().has_value(), note) << "batch " << n << " only partly stored";
      EXPECT_EQ(store->getMeta("mark:" + key).value().has_value(), note) << "batch " << n << " only partly stored";
    }
    for (const long n : acknowledged) {
      // Each acknowledged number is checked through one row it is sure to have produced. For n =
      // 20 that is "20-4", the last row of its group of five. For n = 35 it is "35-note", and for
      // n = 7 it is plain "7".
      const std::string id = n % 10 == 0 ? std::to_string(n) + "-4" : n % 10 == 5 ? std::to_string(n) + "-note" : std::to_string(n);
      EXPECT_TRUE(store->get("notes", id).value().has_value()) << "acknowledged write " << n << " lost";
    }
  }
}

}  // namespace
}  // namespace vd::store
