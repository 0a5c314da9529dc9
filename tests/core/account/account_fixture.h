/*
 * Puts shared state into a known condition for one test and takes it back afterwards. Constructing
 * AccountFixture writes a defaults file, loads it and installs the fake device; the destructor
 * undoes both. finishes and failureOf then work as a pair on futures: wait first, then ask how the
 * future ended.
 */
#pragma once
// Shared set-up of the account tests: a private settings store, installation defaults with
// known keys, a fake device, and helpers to wait for futures.
#include "common/common_util.h"
#include "common/device_info.h"
#include "common/install_defaults.h"
#include "common/quorlin_error.h"
#include "test_support.h"

#include <QFile>
#include <QFuture>
#include <memory>
#include <optional>

class FakeDeviceInfo : public DeviceInfoSource {
public:
    QString release = QStringLiteral("Test OS 1.0");
    QString hardware = QStringLiteral("4c4c4544-0042-3510-8048-b4c04f565331");
    QString version = QStringLiteral("9.8.7");
    bool fail = false;
    mutable int hardwareReads = 0;

    QString osRelease() const override { return release; }
    QString hardwareId() const override
    {
        // Counted before the throw, so failed reads are included.
        ++hardwareReads;
        if (fail)
            throw QuorlinError(QStringLiteral("device facts unavailable"));
        return hardware;
    }
    QString appVersion() const override { return version; }
};

struct AccountFixture {
    // Same text as deviceIdObscureKey in the JSON below; change both together.
    static constexpr const char *ObscureKey = "Zq9#Lm2w";

    TestEnvironment env;
    std::shared_ptr<FakeDeviceInfo> device = std::make_shared<FakeDeviceInfo>();

    AccountFixture()
    {
        const QString path = env.path() + QStringLiteral("/defaults.json");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({
  "authApiBaseUrl": "http://127.0.0.1:9",
  "authAnonKey": "anon-test-key",
  "emailVerifyUrl": "https://verify.example.test",
  "getIpUrlSimple": "http://127.0.0.1:9/ip",
  "getIpUrlDefault": "http://127.0.0.1:9/geoip",
  "modelsCipherKey": "0123456789abcdef0123456789abcdef",
  "deviceIdObscureKey": "Zq9#Lm2w"
})");
        // Closing flushes the buffered text, so that reload finds the whole file.
        f.close();
        InstallDefaults::reload(path);
        CommonUtil::setDeviceInfo(device);
    }
    ~AccountFixture()
    {
        // This body runs before device and env are destroyed.
        CommonUtil::setDeviceInfo(nullptr);
        InstallDefaults::reload();
    }
};

// A future that holds an exception also counts as finished.
template <typename T>
bool finishes(const QFuture<T> &future, int timeoutMs = 10000)
{
    return waitUntil([&] { return future.isFinished(); }, timeoutMs);
}

// The exception a finished future carries, if it is an E.
template <typename E, typename T>
std::optional<E> failureOf(QFuture<T> future)
{
    // waitForFinished rethrows the stored exception. Success and an exception of another type both
    // give nullopt.
    try {
        future.waitForFinished();
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}
