/*
 * Compiles signing requirements from text, or builds them from a set of bundles, and checks them
 * against hand-made identities. No file or key is involved: an identity is filled in directly, and
 * the status returned tells which condition failed. Text that does not fit the accepted form must
 * give no requirement at all.
 */
#include <gtest/gtest.h>

#include "platform/security/CodeRequirement.h"

namespace quillmar::platform {
namespace {

std::string appRequirement(const std::string& bundle) {
    return "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
           "leaf[field.1.2.840.113635.100.6.1.13] exists and identifier \"" +
           bundle + "\" and certificate leaf[subject.OU] = \"T7KXW3PJ58\"";
}

// The defaults satisfy the requirements used here, so a test names just the part it wants to be
// wrong. The other two values are fixed fillers.
CodeIdentity identity(std::string bundle, std::string team = "T7KXW3PJ58", bool runtime = true) {
    return CodeIdentity{std::move(bundle), std::move(team), std::string(64, '0'), 1, runtime};
}

TEST(CodeRequirement, AppRequirementTextsTellProductionFromDebug) {
    auto production = CodeRequirement::compile(appRequirement("com.fernhollow.Quillmar"));
    auto debug = CodeRequirement::compile(appRequirement("com.fernhollow.Quillmar.Debug"));
    ASSERT_TRUE(production);
    ASSERT_TRUE(debug);
    EXPECT_EQ(production->bundleIdentifiers(), std::vector<std::string>{"com.fernhollow.Quillmar"});
    EXPECT_EQ(production->teamIdentifier(), "T7KXW3PJ58");

    EXPECT_EQ(production->check(identity("com.fernhollow.Quillmar")), RequirementStatus::satisfied);
    // The production identifier is a prefix of the debug one, so this fails unless identifiers are
    // compared whole.
    EXPECT_EQ(production->check(identity("com.fernhollow.Quillmar.Debug")), RequirementStatus::bundleMismatch);
    EXPECT_EQ(debug->check(identity("com.fernhollow.Quillmar.Debug")), RequirementStatus::satisfied);
    EXPECT_EQ(production->check(identity("com.fernhollow.Quillmar", "BADTEAM")), RequirementStatus::teamMismatch);
}

TEST(CodeRequirement, TextsOutsideTheKnownFormDoNotCompile) {
    // Some texts are cut short or badly joined, some state a condition twice, and some use a form
    // the compiler does not take. Refusing the whole text matters: dropping the part not
    // understood would leave a looser requirement than the one written.
    const char* texts[] = {
        "",
        "identifier",
        "identifier \"com.a\" or identifier \"com.b\"",
        "anchor apple generic and",
        "and identifier \"com.a\"",
        "identifier \"com.a",
        "identifier \"has space\"",
        "identifier com.a and identifier com.b",
        "certificate leaf[subject.OU] = \"A\" and certificate leaf[subject.OU] = \"B\"",
        "certificate leaf[subject.CN] = \"A\"",
        "certificate leaf[field.1.2] absent",
        "certificate leaf[field.1..2] exists",
        "certificate leaf[field.] exists",
        "certificate middle[field.1] exists",
        "info [CFBundleVersion] = \"1\"",
    };
    for (const char* text : texts) {
        EXPECT_FALSE(CodeRequirement::compile(text)) << text;
    }
}

TEST(CodeRequirement, SetOfBundlesWithHardenedRuntime) {
    CodeRequirement requirement({"com.orvel.quillmar", "com.quillmar.app", "com.quillmar.node"}, "T7KXW3PJ58", true);

    EXPECT_EQ(requirement.check(identity("com.quillmar.node")), RequirementStatus::satisfied);
    // Bundle and team both match here, so the missing hardened runtime alone decides the result.
    EXPECT_EQ(requirement.check(identity("com.quillmar.node", "T7KXW3PJ58", false)), RequirementStatus::runtimeMissing);
    EXPECT_EQ(requirement.check(identity("com.other")), RequirementStatus::bundleMismatch);
}

TEST(CodeRequirement, InvalidSignatureSatisfiesNothing) {
    // A default requirement names no bundle or team, yet it still demands a valid signature. The
    // particular failure, a digest mismatch here, is reported simply as notSigned.
    SignatureCheck check;
    check.status = SignatureStatus::digestMismatch;
    EXPECT_EQ(CodeRequirement().check(check), RequirementStatus::notSigned);
    EXPECT_FALSE(CodeRequirement().isSatisfiedBy(check));
}

}  // namespace
}  // namespace quillmar::platform
