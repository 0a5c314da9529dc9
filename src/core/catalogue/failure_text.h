#pragma once
// How a caught failure reads when it is appended to a log line or a status text: the
// program's own failures as "Exception: " followed by their message, anything else as its
// own description.
#include <QString>
#include <exception>

QString failureText(const std::exception &e);
