// On Windows a folder's read-only attribute does not stop files being made in
// it, and a denial comes from the folder's access-control list, which Wine
// does not enforce: the test is recorded as skipped, with the reason.
#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Save, IntoAReadOnlyFolderIsDeniedForReal) {
    GTEST_SKIP() << "a read-only folder means an access-control-list denial on Windows; "
                    "only a real Windows machine can check it";
}

}  // namespace
}  // namespace quillet
