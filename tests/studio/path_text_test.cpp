/*
 * Checks how paths turn into text for the user and back again. File names are bytes that need not
 * be valid UTF-8, so the cases mix plain names, accented ones and broken byte sequences. Valid
 * text must survive the trip through a native path unchanged, while invalid bytes show up as
 * replacement characters. The last test holds the logo row and the error alert to the same
 * wording.
 */
#include "studio/path_text.hpp"

#include <gtest/gtest.h>

#include "studio/studio_alerts.hpp"
#include "studio/studio_view.hpp"
#include "studio/text_label.hpp"
#include "studio_test_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// U+FFFD, which stands for each byte that is not part of valid UTF-8.
const QString replacement(QChar(0xFFFD));

TEST(PathTextTest, LocationNameIsTheLastComponentDecodedAsAFileName) {
    struct Case {
        const char* path;
        QString name;
    };
    // A trailing slash is ignored, yet the root keeps its slash as its name. A lone E9 byte
    // becomes one replacement character, and FF FE becomes two. The bad byte in the parent folder
    // has no effect, as just the last component is decoded.
    const Case cases[] = {
        {"/photos/Desert trip", QStringLiteral("Desert trip")},
        {"/photos/Desert trip/", QStringLiteral("Desert trip")},
        {"/", QStringLiteral("/")},
        {"logo.png", QStringLiteral("logo.png")},
        {"/photos/caf\xC3\xA9.png", QString::fromUtf8("caf\xC3\xA9.png")},
        {"/photos/caf\xE9.png", QStringLiteral("caf") + replacement + QStringLiteral(".png")},
        {"/ph\xFFotos/x\xFF\xFEy", QStringLiteral("x") + replacement + replacement + QStringLiteral("y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(locationName(c.path), c.name);
    }
}

TEST(PathTextTest, ValidTextsRoundTripThroughTheNativePath) {
    for (const QString& text : {QStringLiteral("/tmp/Desert trip/logo.png"), QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9/\xE2\x9C\x93.png"),
                                QStringLiteral("relative name")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(pathText(nativePath(text)), text);
    }
    // Compares raw bytes, because a round trip alone would also pass if both directions shared a
    // wrong encoding.
    EXPECT_EQ(nativePath(QString::fromUtf8("/tmp/\xC3\xA9")).native(), "/tmp/\xC3\xA9");
}

// The file row and the alert's second line name a chosen logo the same way, a name that is not
// UTF-8 too.
TEST(PathTextTest, FileRowAndAlertShowTheSameName) {
    application();
    // Built from pointer and length, so the conversion does not rely on a terminating zero.
    const QString unreadable = QString::fromUtf8(failure_text::unreadableImage.data(),
                                                 static_cast<qsizetype>(failure_text::unreadableImage.size()));
    struct Case {
        const char* name;
        QString shown;
    };
    // The letter e after A9 is written as \x65 because a hex escape takes in all the hex digits
    // that follow, and a plain e would become part of it.
    const Case cases[] = {
        {"brand.png", QStringLiteral("brand.png")},
        {"marque d\xC3\xA9pos\xC3\xA9\x65.png", QString::fromUtf8("marque d\xC3\xA9pos\xC3\xA9\x65.png")},
        {"brand-\xE9\xFF.png", QStringLiteral("brand-") + replacement + replacement + QStringLiteral(".png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioView view(servicesWith(std::make_shared<ScriptedChooser>()));
        // The test writes no file at this path; the name has to be shown all the same.
        view.model().useLogo(fs::path("/tmp/logos") / c.name);
        const auto* row = view.findChild<TextLabel*>(QStringLiteral("logoLocation"));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), c.shown);
        EXPECT_EQ(errorSubject(unreadable, view.model()), QStringLiteral("Logo image: ") + c.shown);
    }
}

}  // namespace
}  // namespace quorlin
