/*
 * Runs the SQLite wrapper against real database files in a temporary folder: binding and reading
 * values, rolling back, and turning failures into SqliteError.
 */
#include <gtest/gtest.h>

#include "platform/core/Sqlite.h"
#include "tests/support/TempDir.h"

using namespace quillmar::platform;
using quillmar::testing::TempDir;

TEST(Sqlite, BoundValuesAreDataNeverSql) {
    TempDir dir;
    SqliteDatabase db(dir / "test.sqlite");
    db.execute("CREATE TABLE events (id INTEGER PRIMARY KEY, policy TEXT, value REAL, note TEXT)");
    const std::string hostile = "x'); DROP TABLE events; --";
    db.prepare("INSERT INTO events (policy, value, note) VALUES (?, ?, ?)")
        .bind(1, hostile)
        .bind(2, 1.5)
        .bind(3, std::optional<std::string>())
        .run();
    auto select = db.prepare("SELECT policy, value, note FROM events WHERE policy = ?");
    // Finding the row by the same text shows it was stored unchanged and that the table survived.
    // Parameters count from 1, columns from 0.
    select.bind(1, hostile);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), hostile);
    EXPECT_DOUBLE_EQ(select.real(1), 1.5);
    EXPECT_FALSE(select.optionalText(2));
    EXPECT_FALSE(select.step());
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    SqliteDatabase db(dir / "test.sqlite");
    db.execute("CREATE TABLE t (v INTEGER)");
    {
        // Leaves its scope without a commit, so the 1 must vanish.
        SqliteTransaction transaction(db);
        db.prepare("INSERT INTO t VALUES (1)").run();
    }
    {
        SqliteTransaction transaction(db);
        db.prepare("INSERT INTO t VALUES (2)").run();
        transaction.commit();
    }
    // Joins all the values left into one text: "1,2" would mean that the first insert survived.
    auto count = db.prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.text(0), "2");
}

TEST(Sqlite, ErrorsAreTypedNotCrashes) {
    TempDir dir;
    EXPECT_THROW(SqliteDatabase(dir / "missing/folder/db.sqlite"), SqliteError);
    SqliteDatabase db(dir / "test.sqlite");
    EXPECT_THROW(db.prepare("SELECT * FROM nowhere"), SqliteError);
    EXPECT_THROW(db.execute("NOT SQL"), SqliteError);
    // The folder exists here, so only create=false stands in the way of a new file.
    EXPECT_THROW(SqliteDatabase(dir / "absent.sqlite", /*create=*/false), SqliteError);
}
