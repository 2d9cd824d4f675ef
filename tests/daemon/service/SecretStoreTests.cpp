/*
 * Exercises two secret stores through the same save, read and remove calls. The keychain store
 * runs over an in-memory backend, which the tests also use directly to plant items, count writes
 * and switch on failures. The ephemeral store is tested alone and accepts text that the keychain
 * store refuses.
 */
#include <gtest/gtest.h>

#include "daemon/service/EphemeralSecretStore.h"
#include "daemon/service/KeychainSecretStore.h"
#include "tests/support/InMemorySecretStore.h"

namespace quillmar::service {
namespace {

using testing::InMemorySecretStore;
using Kind = KeychainSecretStoreError::Kind;

TEST(KeychainSecretStore, SavingTwiceReplacesTheOneItem) {
    InMemorySecretStore backend;
    KeychainSecretStore store(backend);
    ASSERT_TRUE(store.save("svc", "acct", "first"));
    ASSERT_TRUE(store.save("svc", "acct", "second"));
    EXPECT_EQ(backend.items().size(), 1u);
    EXPECT_EQ(store.read("svc", "acct"), "second");
}

TEST(KeychainSecretStore, RefusesEmptyAndNonUtf8Secrets) {
    InMemorySecretStore backend;
    KeychainSecretStore store(backend);
    KeychainSecretStoreError error;
    EXPECT_FALSE(store.save("svc", "acct", "", &error));
    EXPECT_EQ(error.kind, Kind::emptySecret);
    // In order: a lead byte without its continuation, an overlong form, an encoded surrogate, and
    // a code point above U+10FFFF.
    for (const char* invalid : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_FALSE(store.save("svc", "acct", invalid, &error));
        EXPECT_EQ(error.kind, Kind::invalidSecretEncoding);
    }
    EXPECT_TRUE(store.save("svc", "acct", "h\xC3\xA9llo \xF0\x9F\x94\x91"));
    // Five saves were refused and one accepted, so a count of 1 shows that refused secrets never
    // reached the backend.
    EXPECT_EQ(backend.writes(), 1);
}

// readOutcome tells a missing item from an unusable one, while read returns nothing in both cases.
TEST(KeychainSecretStore, UnusableItemsReadAsAbsent) {
    InMemorySecretStore backend;
    KeychainSecretStore store(backend);
    EXPECT_EQ(store.readOutcome("svc", "acct").kind, SecretReadOutcome::Kind::notFound);

    // Written through the backend because save would refuse an empty secret.
    backend.write("svc", "acct", "");
    auto empty = store.readOutcome("svc", "acct");
    EXPECT_EQ(empty.kind, SecretReadOutcome::Kind::fatal);
    EXPECT_EQ(empty.status, KeychainSecretStore::errSecDecode);
    EXPECT_FALSE(store.read("svc", "acct"));

    backend.write("svc", "acct", "\xFF\xFE");
    EXPECT_EQ(store.readOutcome("svc", "acct").status, KeychainSecretStore::errSecDecode);

    backend.write("svc", "acct", "https://example.com/hook");
    backend.setFailReads(true);
    EXPECT_EQ(store.readOutcome("svc", "acct").kind, SecretReadOutcome::Kind::fatal);
    EXPECT_FALSE(store.read("svc", "acct"));
    // A failed read leaves the item in place, so the same secret is returned once reads work
    // again.
    backend.setFailReads(false);
    EXPECT_EQ(store.readOutcome("svc", "acct").text, "https://example.com/hook");
}

TEST(KeychainSecretStore, DeleteSucceedsForMissingItemsAndReportsFailures) {
    InMemorySecretStore backend;
    KeychainSecretStore store(backend);
    // Removing what was never saved counts as success, since the item is absent either way.
    EXPECT_TRUE(store.remove("svc", "never-saved"));
    backend.setFailRemoves(true);
    backend.setFailWrites(true);
    KeychainSecretStoreError error;
    EXPECT_FALSE(store.remove("svc", "acct", &error));
    EXPECT_EQ(error.kind, Kind::deleteFailed);
    EXPECT_EQ(error.detail, "secret store refused the removal");
    EXPECT_FALSE(store.save("svc", "acct", "secret-value", &error));
    EXPECT_EQ(error.kind, Kind::saveFailed);
    // The error text may end up in a log, so it must not repeat the secret.
    EXPECT_EQ(error.description().find("secret-value"), std::string::npos);
}

TEST(EphemeralSecretStore, KeepsAnyTextPerServiceAndAccount) {
    EphemeralSecretStore store;
    // Both an empty account and an empty secret are valid here, and the empty text reads back as a
    // value rather than as absent.
    EXPECT_TRUE(store.save("svc", "", ""));
    EXPECT_EQ(store.read("svc", ""), "");
    EXPECT_TRUE(store.save("svc", "one", "first"));
    EXPECT_TRUE(store.save("svc", "two", "second"));
    EXPECT_EQ(store.read("svc", "one"), "first");
    EXPECT_EQ(store.read("svc", "two"), "second");
    EXPECT_TRUE(store.remove("svc", "one"));
    EXPECT_TRUE(store.remove("svc", "never-saved"));
    EXPECT_FALSE(store.read("svc", "one"));
    EXPECT_EQ(store.read("svc", "two"), "second");
}

}  // namespace
}  // namespace quillmar::service
