/*
 * Times one answer and turns its token counts into message fields. start() must run first: it
 * drops the previous answer's figures and starts the clock that later moments are measured on. The
 * event methods keep the first reasoning and first answer moments, and writeTo() can be called
 * while pieces arrive and again at the end.
 */
#include "answer_meter.h"

#include <cmath>

void AnswerMeter::start()
{
    *this = AnswerMeter();
    m_clock.start();
}

void AnswerMeter::onReasoning()
{
    if (m_firstReasoningNs < 0)
        m_firstReasoningNs = m_clock.nsecsElapsed();
    if (m_firstTokenNs < 0)
        m_firstTokenNs = m_firstReasoningNs;
}

void AnswerMeter::onAnswer()
{
    if (m_firstAnswerNs < 0)
        m_firstAnswerNs = m_clock.nsecsElapsed();
    if (m_firstTokenNs < 0)
        m_firstTokenNs = m_firstAnswerNs;
}

void AnswerMeter::onUsage(const TokenUsage &usage)
{
    m_usage.takeFrom(usage);
}

void AnswerMeter::writeTo(OrderedJson &fields, bool finished) const
{
    if (!m_clock.isValid())
        return;
    const qint64 now = m_clock.nsecsElapsed();
    if (m_firstReasoningNs >= 0) {
        // thinking lasts until the answer begins (or the stream ends without one)
        const qint64 until = m_firstAnswerNs >= 0 ? m_firstAnswerNs : now;
        // While the answer streams, the thinking time is written only once the answer has begun,
        // because until then it is still growing.
        if (m_firstAnswerNs >= 0 || finished)
            fields[MessageKeys::ReasoningMs] = (until - m_firstReasoningNs) / 1000000;
    }
    if (!finished)
        return;
    OrderedJson usage = OrderedJson::object();
    auto count = [&usage](const char *key, qint64 value) {
        // A negative count is left out; a zero is written.
        if (value >= 0)
            usage[key] = value;
    };
    count("inputTokens", m_usage.inputTokens);
    count("outputTokens", m_usage.outputTokens);
    count("reasoningTokens", m_usage.reasoningTokens);
    count("totalTokens", m_usage.totalTokens);
    if (m_firstTokenNs >= 0) {
        usage["firstTokenMs"] = m_firstTokenNs / 1000000;
        const double seconds = double(now - m_firstTokenNs) / 1e9;
        // Rounded to one decimal: 100 tokens over 3 seconds give 33.3. A span of a millisecond or
        // less gives no rate.
        if (m_usage.outputTokens > 0 && seconds > 0.001)
            usage["tokensPerSecond"] = std::round(double(m_usage.outputTokens) / seconds * 10.0) / 10.0;
    }
    if (!usage.empty())
        fields[MessageKeys::Usage] = std::move(usage);
}
