#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace test_support {

// A user other than the one running the test, to own what a test plants: "nobody" when there is
// one, else 65534. Only root may give a file away, so this is empty for any other user and a
// test that needs it skips.
std::optional<uid_t> OtherUser();

// Gives `path` itself (a link is not followed) to OtherUser(); throws when that fails or when
// there is no such user.
void GiveToOtherUser(const std::filesystem::path& path);

}  // namespace test_support
