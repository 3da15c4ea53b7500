// A watcher of the device's file calls that fails every call of one kind, as a failing card or
// flash does (the simulated device's fault layer fails calls through the same interface).
#pragma once

#include "platform/Files.h"

#include <cstdlib>

namespace qxtest {

class FailingFileCalls : public platform::FileOpObserver {
public:
    explicit FailingFileCalls(platform::FileOp op) : m_op(op) {}
    platform::FileOpVerdict Begin(platform::FileOp op, const std::filesystem::path&,
                                  const std::filesystem::path*, uint64_t) override {
        return {op == m_op ? platform::FileOpVerdict::Kind::Fail : platform::FileOpVerdict::Kind::Proceed, 0};
    }
    void End(std::span<uint8_t>) override {}
    [[noreturn]] void Torn() override { std::abort(); } // failing calls never tear

private:
    platform::FileOp m_op;
};

} // namespace qxtest
