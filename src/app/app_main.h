#pragma once
// The App library's entry point: opens the store and shows the root view.
class QGuiApplication;
int appMain(QGuiApplication &app);
