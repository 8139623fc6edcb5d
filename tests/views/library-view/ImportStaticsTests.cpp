/*
 * Calls the static members of Folionix.Import through the script registry, by name and with script
 * values, and checks the path digest, the list of supported extensions and an operation that is
 * complete from the start.
 */
#include "views/library-view/ImportStatics.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/script/ScriptRegistry.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

TEST(ImportStaticsTest, TheStaticsAnswerThroughTheRegistry) {
    Testing::TestEnvironment env;
    auto& registry = ScriptRegistry::Global();
    // The two parts are joined with a slash before hashing, so this is the digest of "a/b".
    EXPECT_EQ(registry.CallStatic("Folionix.Import", "md5OfPath", std::vector{ScriptValue::Text("a"), ScriptValue::Text("b")})
                  .value,
              ScriptValue::Text("a7e86136543b019d72468ceebf71fb8e"));
    // None counts as the empty text: the digest of "/".
    EXPECT_EQ(ImportStatics::Md5OfPath(std::nullopt, std::nullopt), ImportStatics::Md5OfPath("", ""));
    EXPECT_EQ(registry.CallStatic("Folionix.Import", "md5OfPath", std::vector{ScriptValue(), ScriptValue()}).value,
              ScriptValue::Text(ImportStatics::Md5OfPath("", "")));

    std::vector<ScriptValue> extensions;
    for (const char* e : {".epub", ".fb2", ".zip", ".mobi", ".prc", ".azw", ".azw3", ".azw4", ".pdf", ".txt"})
        extensions.push_back(ScriptValue::Text(e));
    // Asked twice, because a second call must return the same extensions in the same order.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(registry.CallStatic("Folionix.Import", "supportedExtensions", {}).value,
                  ScriptValue::MakeArray(extensions));

    ScriptResult done = registry.CallStatic("Folionix.Import", "completedTrueAsync", std::vector{ScriptValue::Int32(4)});
    ASSERT_TRUE(done.IsOk());
    // The operation is already done when the call returns; nothing is run in between.
    ASSERT_TRUE(done.value.AsAsync()->IsDone());
    EXPECT_EQ(done.value.AsAsync()->Result()->value, ScriptValue::Bool(true));
}

}  // namespace
}  // namespace Folionix
