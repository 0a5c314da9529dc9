#pragma once
// DeviceInfoSource: the few facts about the computer and the installed package that the
// program asks the operating system for (release text, hardware id, version). The host may
// hand in its own source; tests hand in a fake.
#include <QString>
#include <memory>

class DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;
    // The operating system's release text, e.g. "14.5" on macOS or
    // "Debian GNU/Linux 12 (bookworm)" on Linux.
    virtual QString osRelease() const = 0;
    // The computer's hardware id as the system reports it (may carry braces or line
    // breaks); empty when it has none. May throw QuorlinError when the source fails.
    virtual QString hardwareId() const = 0;
    // The installed package's version text.
    virtual QString appVersion() const = 0;
};

// The real computer: QSysInfo for the release and the machine's unique id, the
// application's version (or the build's version when none is set).
class SystemDeviceInfo : public DeviceInfoSource {
public:
    QString osRelease() const override;
    QString hardwareId() const override;
    QString appVersion() const override;
};
