#pragma once
// StartCheck: `quorlin --smoke-test` starts the program as usual, waits until the main
// window is shown over an open notebook, checks that the translations and the assets were
// found, prints one line saying what it found and quits: 0 when everything came up, 1
// (with the missing parts) when something did not within a minute. Installation tests use it.
// `--screenshot FILE` also saves the window as drawn then.
namespace StartCheck {
void arm();
}
