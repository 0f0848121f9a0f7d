/*
 * Checks which names count as images, what a folder scan collects and how paths are sorted. The
 * extension tests pass bare strings, while the scan tests build real files in a temporary folder
 * of their own. Scanning and sorting are separate steps: the scan returns either paths or an
 * error, and the caller then sorts the paths in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/file_system.hpp"
#include "batch/photo_files.hpp"
#include "batch/photo_scan.hpp"

namespace quorlin {
namespace {

// The whole text after the last dot must match, so "a.jpgx" and "x.j" fail, "a.jpg.txt" counts as
// txt, and "jpg" without a dot has no extension.
TEST(SupportedExtensionTest, LooksAtTheTextAfterTheLastDotInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true},   {"a.JPG", true},      {"a.JpEg", true},  {"a.png", true},     {"a.heic", true},
        {"a.HEIF", true},  {"a.tif", true},      {"a.TIFF", true},  {"a.webp", true},    {"a.Bmp", true},
        {"a.gif", false},  {"a.jpg.txt", false}, {"jpg", false},    {"a.", false},       {"a.jpgx", false},
        {"a.txt.png", true}, {"x.j", false},     {"", false},
    };
    for (const auto& [name, supported] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hasSupportedExtension(name), supported);
    }
}

TEST(SupportedExtensionTest, LogoTakesGifTooAndLooksAtThePathsLastComponent) {
    struct Case {
        const char* name;
        bool photo;
        bool logo;
    };
    // A dot that starts the last component does not begin an extension, so "/a/.gif" fails, while
    // "/a/.x.gif" has a second dot and passes as a logo. In "/a/b.png/logo" the dot belongs to a
    // folder.
    const Case cases[] = {
        {"logo.gif", false, true},       {"LOGO.GIF", false, true},      {"/a/b/logo.Png", true, true},
        {"/a/b.png/logo", false, false}, {"/a/logo.png/", false, false}, {".png", false, false},
        {"/a/.gif", false, false},       {"/a/.x.gif", false, true},     {"a..jpeg", true, true},
        {"logo.gif.txt", false, false},  {"logo.", false, false},        {"/", false, false},
    };
    for (const auto& [name, photo, logo] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hasSupportedExtension(name, ImageRole::photo), photo);
        EXPECT_EQ(hasSupportedExtension(name, ImageRole::logo), logo);
    }
}

// Returns strings rather than paths, so that results are compared byte for byte.
std::vector<std::string> sortedTexts(std::vector<std::string> texts) {
    std::vector<std::filesystem::path> paths(texts.begin(), texts.end());
    sortByPath(paths);
    std::vector<std::string> sorted;
    for (const auto& path : paths) sorted.push_back(path.string());
    return sorted;
}

// Paths are compared as text, not folder by folder: "/p/sub.png" precedes "/p/sub/a.png" because
// "." (0x2E) is less than "/" (0x2F).
TEST(SortByPathTest, ComparesCodePointsAfterCanonicalComposition) {
    // ASCII: byte order, so upper case first and IMG_10 before IMG_9; subfolders by full path.
    EXPECT_EQ(sortedTexts({"/p/img_2.jpeg", "/p/sub/a.png", "/p/IMG_9.jpg", "/p/IMG_10.jpg", "/p/b.png", "/p/sub.png"}),
              (std::vector<std::string>{"/p/IMG_10.jpg", "/p/IMG_9.jpg", "/p/b.png", "/p/img_2.jpeg", "/p/sub.png",
                                        "/p/sub/a.png"}));
    // "e" + combining acute composes to U+00E9, which sorts after "f"; the two spellings compare
    // equal and keep their order.
    const std::string decomposed = "/p/e\xCC\x81.jpg";
    const std::string composed = "/p/\xC3\xA9.jpg";
    EXPECT_EQ(sortedTexts({decomposed, "/p/f.jpg", composed}),
              (std::vector<std::string>{"/p/f.jpg", decomposed, composed}));
    // The opposite input order shows that the sort is stable; a tie broken by raw bytes would pass
    // only one of the two checks.
    EXPECT_EQ(sortedTexts({composed, "/p/f.jpg", decomposed}),
              (std::vector<std::string>{"/p/f.jpg", composed, decomposed}));
    // Code point order, not UTF-16 order: U+1F600 (an emoji) after U+FF21 (fullwidth A).
    EXPECT_EQ(sortedTexts({"/p/\xF0\x9F\x98\x80", "/p/\xEF\xBC\xA1"}),
              (std::vector<std::string>{"/p/\xEF\xBC\xA1", "/p/\xF0\x9F\x98\x80"}));
    // A name that is not UTF-8 sorts by its bytes.
    EXPECT_EQ(sortedTexts({"/p/\xFF.jpg", "/p/\xC3\xA9.jpg", "/p/a.jpg"}),
              (std::vector<std::string>{"/p/a.jpg", "/p/\xC3\xA9.jpg", "/p/\xFF.jpg"}));
}

TEST(ScanPhotosTest, SkipsHiddenLinkedAndUnsupportedEntries) {
    test_support::TempFolder root;
    const auto photos = root / "photos";
    test_support::writeBytes(photos / "IMG_1.JPG", "x");
    test_support::writeBytes(photos / "img_2.jpeg", "x");
    test_support::writeBytes(photos / "notes.txt", "x");
    test_support::writeBytes(photos / ".hidden.jpg", "x");
    // This file's own name is not hidden, so it stays out only if the scan skips the hidden folder
    // as a whole.
    test_support::writeBytes(photos / ".cache/inside.jpg", "x");
    test_support::writeBytes(photos / "sub/a.png", "x");
    test_support::writeBytes(photos / "sub/.b.png", "x");
    test_support::writeBytes(photos / "sub/deeper/c.WEBP", "x");
    test_support::writeBytes(photos / "logo.png", "x");
    std::filesystem::create_directories(photos / "x.jpg");
    std::filesystem::create_symlink(photos / "IMG_1.JPG", photos / "link.jpg");
    // Following this link would list the contents of sub a second time.
    std::filesystem::create_directory_symlink(photos / "sub", photos / "linked");
    std::filesystem::create_symlink(photos / "logo.png", root / "logo-link.png");

    // The logo lies among the photos but is reached through a link. Resolving the link gives the
    // path that the scan has to leave out.
    auto found = scanPhotos(photos, resolvedPath(root / "logo-link.png"));
    ASSERT_TRUE(found);
    // Directory iteration has no specified order, so the result is sorted before it is compared.
    sortByPath(*found);
    EXPECT_EQ(*found, (std::vector<std::filesystem::path>{photos / "IMG_1.JPG", photos / "img_2.jpeg",
                                                          photos / "sub/a.png", photos / "sub/deeper/c.WEBP"}));
}

TEST(ScanPhotosTest, AFolderThatCannotBeReadEndsTheScan) {
    test_support::TempFolder root;
    test_support::writeBytes(root / "file.jpg", "x");
    for (const auto& folder : {root / "missing", root / "file.jpg"}) {
        SCOPED_TRACE(folder);
        const auto found = scanPhotos(folder, "/nowhere");
        // Must stop the test here, because the next line reads the error, which exists only when
        // the scan failed.
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().description(), batch_text::cannotReadFolder);
    }
}

}  // namespace
}  // namespace quorlin
