// The main() of every window test: Qt Test's own, with the application set up by the same
// function as the program's (style, Qt's Japanese texts, fonts) for Japanese, the language the
// tests compare, before any test runs.
#pragma once

#include <QApplication>
#include <QtTest>

#include "app.h"
#include "platform/language.h"

#define TUNVALE_UI_TEST_MAIN(TestObject)                                  \
    int main(int argc, char** argv) {                                     \
        QApplication app(argc, argv);                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                          \
        ::tunvale::ui::PrepareApplication(::tunvale::Speech::Japanese()); \
        TestObject test;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                        \
        return QTest::qExec(&test, argc, argv);                           \
    }
