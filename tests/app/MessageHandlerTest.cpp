/*
 * Tests the two functions that turn messages from Qt and from geometry code into debug lines of
 * the log. messageHandler is installed for the whole process, so each case that uses it puts the
 * default back with nullptr.
 */
#include "MessageHandler.h"
#include "TestLog.h"

#include <gtest/gtest.h>

#include <QtGlobal>

TEST(MessageHandlerTest, QtMessagesBecomeDebugLinesExceptLibpng)
{
    TestLog log;
    qInstallMessageHandler(messageHandler);
    qWarning("x");
    qDebug("a debug message");
    qCritical("a critical message");
    qWarning("libpng warning: iCCP: known incorrect sRGB profile");
    // Passes the filter: the upper-case name inside a sentence is not taken for a libpng message.
    qWarning("about the LIBPNG library");
    qInstallMessageHandler(nullptr);

    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("DEBUG : x"), QStringLiteral("DEBUG : a debug message"),
                                        QStringLiteral("DEBUG : a critical message"),
                                        QStringLiteral("DEBUG : about the LIBPNG library")}));
}

TEST(MessageHandlerTest, LibpngNeverReachesTheLogAtAnyLevel)
{
    for (int level = -1; level <= 4; ++level) {
        TestLog log;
        // Set after TestLog is built, and in force only after reinit.
        SettingsStore::instance()->setValue(QStringLiteral("General/Log_level"), level);
        Logger::reinit();
        qInstallMessageHandler(messageHandler);
        qWarning("libpng error: bad adaptive filter value");
        qInstallMessageHandler(nullptr);
        EXPECT_TRUE(log.lines().isEmpty()) << level;
    }
}

TEST(MessageHandlerTest, GeometryMessagesBecomeDebugLinesWithoutTheirNewline)
{
    TestLog log;
    // Only the newline at the end is removed, so each message stays one log line.
    geometryMessage("178 triangles created\n", nullptr);
    geometryMessage("no newline", nullptr);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("DEBUG : 178 triangles created"),
                                        QStringLiteral("DEBUG : no newline")}));
}
