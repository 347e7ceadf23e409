#include "LineModel.h"

#include "Adapters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace linesim {

namespace {

constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

bool hasParity(Parity p)
{
    return p != Parity::None;
}

int parityBit(Parity p, std::uint8_t data)
{
    const int ones = std::popcount(data) & 1;
    switch (p) {
    case Parity::Even: return ones;
    case Parity::Odd: return ones ^ 1;
    case Parity::Mark: return 1;
    case Parity::Space:
    case Parity::None: break;
    }
    return 0;
}

}  // namespace

double Framing::bitsPerCharacter() const
{
    const double stop = stopBits == StopBits::One ? 1.0 : stopBits == StopBits::OneAndHalf ? 1.5 : 2.0;
    return 1.0 + dataBits + (hasParity(parity) ? 1.0 : 0.0) + stop;
}

Nanos Framing::characterNanos() const
{
    return std::llround(bitsPerCharacter() * bitNanos());
}

std::string Framing::text() const
{
    return modeString(LineMode{baud, parity, dataBits, stopBits});
}

Framing Framing::of(const LineMode& mode)
{
    Framing f;
    f.baud = mode.baud;
    f.dataBits = mode.dataBits;
    f.parity = mode.parity;
    f.stopBits = mode.stopBits;
    return f;
}

// One waveform on the line: levels[i] from bounds[i] to bounds[i + 1], high from the last
// bound to `end` (the stop bits). A dropped character has no levels: it only takes time.
struct LineModel::Transmission {
    Side from;
    bool glitch = false;
    Nanos start = 0;
    Nanos end = 0;
    std::vector<Nanos> bounds;
    std::vector<std::uint8_t> levels;
};

LineModel::LineModel(const LineOptions& options, SettingsOf receiverSettings)
    : m_options(options), m_settingsOf(std::move(receiverSettings)), m_random(options.seed)
{
    const std::size_t n = std::clamp<std::size_t>(options.adapter.size(), 2, kMaxSides);
    m_options.adapter.resize(n);
    m_options.echo.resize(n);
    m_receivers.resize(n);
    m_txFree.resize(n);
    m_stats.sent.resize(n);
    m_stats.received.resize(n);
    m_stats.delivered.resize(n);
    for (const AdapterSettings& a : m_options.adapter)
        m_adapters.push_back(makeAdapter(a));
}

void LineModel::resetAdapter(Side side)
{
    m_adapters[index(side)] = makeAdapter(m_options.adapter[index(side)]);
}

LineModel::~LineModel() = default;

void LineModel::send(Side from, std::span<const std::uint8_t> bytes, const Framing& framing, Nanos now)
{
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const double bit = framing.bitNanos();
    for (std::uint8_t byte : bytes) {
        // Three draws for every character, whatever the rates, so that one seed gives one
        // fault pattern for a given traffic.
        const bool drop = chance(m_random) < m_options.dropRate;
        const bool flip = chance(m_random) < m_options.flipRate;
        const bool noise = chance(m_random) < m_options.noiseRate;
        const int flipBit = static_cast<int>(m_random() % static_cast<std::uint64_t>(framing.dataBits));

        Transmission t;
        t.from = from;
        t.start = std::max(now, m_txFree[index(from)]);
        t.end = t.start + framing.characterNanos();
        const std::uint8_t data = static_cast<std::uint8_t>(byte & ((1u << framing.dataBits) - 1));
        if (!drop) {
            t.levels.push_back(0);
            for (int i = 0; i < framing.dataBits; ++i)
                t.levels.push_back(static_cast<std::uint8_t>((data >> i) & 1));
            if (hasParity(framing.parity))
                t.levels.push_back(static_cast<std::uint8_t>(parityBit(framing.parity, data)));
            if (flip)
                t.levels[1 + static_cast<std::size_t>(flipBit)] ^= 1;
            for (std::size_t i = 0; i <= t.levels.size(); ++i)
                t.bounds.push_back(t.start + std::llround(static_cast<double>(i) * bit));
        }

        bool collided = false;
        for (const Transmission* o : overlapping(t.start, t.end))
            if (!o->glitch && o->from != from && o->start < t.end && t.start < o->end && !o->levels.empty())
                collided = true;
        collided = collided && !drop;

        CharacterEvent e{CharacterEvent::Kind::Sent, from, t.start, std::max<Nanos>(0, t.start - m_lastEnd),
                         framing, byte};
        e.collided = collided;
        e.dropped = drop;
        e.flipped = flip && !drop;
        e.noise = noise;

        ++m_stats.sent[index(from)];
        m_stats.collisions += collided ? 1 : 0;
        m_stats.drops += drop ? 1 : 0;
        m_stats.flips += e.flipped ? 1 : 0;
        m_stats.noise += noise ? 1 : 0;

        m_txFree[index(from)] = t.end;
        m_lastEnd = std::max(m_lastEnd, t.end);
        const Nanos end = t.end;
        m_line.push_back(std::move(t));
        if (noise) {
            Transmission g;
            g.from = from;
            g.glitch = true;
            g.start = end + std::llround(bit);
            g.end = g.start + std::llround(bit);
            g.levels = {0};
            g.bounds = {g.start, g.end};
            m_line.push_back(std::move(g));
        }
        if (onCharacter)
            onCharacter(e);
    }
}

int LineModel::levelOf(const Transmission& t, Nanos at) const
{
    if (t.levels.empty() || at < t.bounds.front() || at >= t.bounds.back())
        return 1;
    const auto it = std::upper_bound(t.bounds.begin(), t.bounds.end(), at);
    return t.levels[static_cast<std::size_t>(it - t.bounds.begin() - 1)];
}

LineModel::Window LineModel::overlapping(Nanos from, Nanos to) const
{
    Window w;
    for (const Transmission& t : m_line)
        if (t.start <= to && t.end >= from)
            w.push_back(&t);
    return w;
}

int LineModel::lineLevel(const Window& w, Nanos at) const
{
    for (const Transmission* t : w)
        if (levelOf(*t, at) == 0)
            return 0;
    return 1;
}

bool LineModel::sending(const Window& w, Side side, Nanos at) const
{
    for (const Transmission* t : w)
        if (!t->glitch && t->from == side && t->start <= at && at < t->end)
            return true;
    return false;
}

int LineModel::receiverLevel(const Window& w, Side side, Nanos at) const
{
    if (!m_options.echo[index(side)] && sending(w, side, at))
        return 1;  // the transceiver is switched to send
    return lineLevel(w, at);
}

std::optional<Nanos> LineModel::nextFallingEdge(Side side, Nanos after) const
{
    // A receiver that is off while its side sends can only see a start in what others put
    // on the line: a side sending a long frame must not search its own waveforms for one.
    const bool hearsItself = m_options.echo[index(side)];
    Nanos first = std::numeric_limits<Nanos>::max();
    Nanos last = after;
    for (const Transmission& t : m_line) {
        if (t.end <= after || (!hearsItself && !t.glitch && t.from == side) || t.levels.empty())
            continue;
        first = std::min(first, t.start);
        last = std::max(last, t.end);
    }
    if (first == std::numeric_limits<Nanos>::max())
        return std::nullopt;
    const Nanos from = std::max(after, first - 1);
    // Levels change only where a waveform starts, ends or changes bit. The first edge is
    // nearly always close by: look in a span that doubles until it holds one or the line's end.
    for (Nanos span = 2 * kMillisecond;; span *= 2) {
        const Nanos to = from + span;
        const Window w = overlapping(from, to);
        std::vector<Nanos> times;
        for (const Transmission* t : w) {
            times.push_back(t->start);
            times.push_back(t->end);
            // While the side sends, its receiver is off and holds high: the bit changes of
            // its own waveform are no edge it can see (its end may be).
            if (hearsItself || t->glitch || t->from != side)
                times.insert(times.end(), t->bounds.begin(), t->bounds.end());
        }
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        for (Nanos c : times)
            if (c > after && c <= to && receiverLevel(w, side, c - 1) == 1 && receiverLevel(w, side, c) == 0)
                return c;
        if (to >= last)
            return std::nullopt;
    }
}

std::optional<LineModel::Decoded> LineModel::decodeNext(Side side, const Framing& f) const
{
    const auto edge = nextFallingEdge(side, m_receivers[index(side)].huntFrom);
    if (!edge)
        return std::nullopt;
    const double bit = f.bitNanos();
    auto sampleAt = [&](int k) { return *edge + std::llround((k + 0.5) * bit); };
    const Window w = overlapping(*edge, sampleAt(12));
    auto receiverLevel = [&](Side s, Nanos at) { return this->receiverLevel(w, s, at); };
    Decoded d{};
    d.framing = f;
    if (receiverLevel(side, sampleAt(0)) != 0) {
        // A glitch shorter than half a bit: no character, hunt on from here.
        d.stopSample = sampleAt(0);
        d.at = -1;
        return d;
    }
    std::uint8_t data = 0;
    for (int i = 0; i < f.dataBits; ++i)
        data = static_cast<std::uint8_t>(data | (receiverLevel(side, sampleAt(1 + i)) << i));
    int k = 1 + f.dataBits;
    int parity = 0;
    if (hasParity(f.parity)) {
        parity = receiverLevel(side, sampleAt(k));
        d.parityError = parity != parityBit(f.parity, data);
        ++k;
    }
    const int stop = receiverLevel(side, sampleAt(k));
    d.stopSample = sampleAt(k);
    d.at = d.stopSample;
    d.byte = data;
    d.framingError = stop == 0;
    d.isBreak = d.framingError && data == 0 && parity == 0;
    if (d.isBreak)
        d.parityError = false;
    return d;
}

std::optional<Nanos> LineModel::nextDecodeAt(Side side) const
{
    const auto edge = nextFallingEdge(side, m_receivers[index(side)].huntFrom);
    if (!edge)
        return std::nullopt;
    const Framing f = m_settingsOf(side);
    const int samples = 1 + f.dataBits + (hasParity(f.parity) ? 1 : 0);
    return *edge + std::llround((samples + 0.5) * f.bitNanos());
}

std::vector<std::uint8_t> LineModel::asRead(const Decoded& d) const
{
    const InputFlags& in = d.framing.input;
    if (d.isBreak) {
        if (in.ignoreBreak || in.breakSignals)
            return {};
        if (in.markErrors)
            return {0xFF, 0x00, 0x00};
        return {0x00};
    }
    if ((d.framingError || d.parityError) && in.checkParity) {
        if (in.ignoreErrors)
            return {};
        if (in.markErrors)
            return {0xFF, 0x00, d.byte};
        return {0x00};
    }
    if (d.byte == 0xFF && in.markErrors && in.checkParity)
        return {0xFF, 0xFF};
    return {d.byte};
}

std::vector<Delivery> LineModel::advance(Nanos now)
{
    std::vector<Delivery> out;
    for (;;) {
        Nanos best = kNever;
        const int n = sides();
        int what = -1;  // 0..n-1: a side's UART decodes; n..2n-1: a side's adapter hands over
        for (int s = 0; s < n; ++s) {
            const auto at = nextDecodeAt(sideAt(s));
            if (at && *at <= now && *at < best) {
                best = *at;
                what = s;
            }
        }
        for (int s = 0; s < n; ++s) {
            const auto at = m_adapters[s]->due();
            if (at && *at <= now && *at < best) {
                best = *at;
                what = n + s;
            }
        }
        if (what < 0)
            break;
        if (what >= n) {
            const Side to = sideAt(what - n);
            auto bytes = m_adapters[what - n]->take();
            m_stats.delivered[index(to)] += bytes.size();
            if (!bytes.empty())
                out.push_back({to, best, std::move(bytes)});
            continue;
        }
        const Side side = sideAt(what);
        const Framing f = m_settingsOf(side);
        auto d = decodeNext(side, f);
        if (!d)
            break;  // cannot happen: nextDecodeAt found the edge
        m_receivers[what].huntFrom = d->stopSample;
        if (d->at < 0)
            continue;
        // A receiver whose settings changed since the line last ran may place a character
        // in flight before that moment: it reaches the reader no earlier than then.
        d->at = std::max(d->at, m_ranTo);
        ++m_stats.received[what];
        m_stats.framingErrors += d->framingError && !d->isBreak ? 1 : 0;
        m_stats.parityErrors += d->parityError ? 1 : 0;
        m_stats.breaks += d->isBreak ? 1 : 0;
        if (onCharacter) {
            CharacterEvent e{CharacterEvent::Kind::Received, side, d->at, 0, f, d->byte};
            e.framingError = d->framingError;
            e.parityError = d->parityError;
            e.isBreak = d->isBreak;
            onCharacter(e);
        }
        const auto bytes = asRead(*d);
        m_adapters[what]->put(bytes, d->at, f.characterNanos());
    }
    m_ranTo = std::max(m_ranTo, now);
    // Where a receiver found no start up to now, the line up to now is settled for it.
    for (int s = 0; s < sides(); ++s) {
        Nanos& huntFrom = m_receivers[s].huntFrom;
        const auto edge = nextFallingEdge(sideAt(s), huntFrom);
        if (!edge || *edge > now)
            huntFrom = std::max(huntFrom, now - 1);
    }
    prune();
    return out;
}

void LineModel::prune()
{
    Nanos settled = kNever;
    for (const Receiver& r : m_receivers)
        settled = std::min(settled, r.huntFrom);
    std::erase_if(m_line, [settled](const Transmission& t) { return t.end < settled; });
}

std::optional<Nanos> LineModel::nextEvent() const
{
    std::optional<Nanos> best;
    auto consider = [&best](std::optional<Nanos> t) {
        if (t && (!best || *t < *best))
            best = t;
    };
    for (int s = 0; s < sides(); ++s) {
        consider(nextDecodeAt(sideAt(s)));
        consider(m_adapters[s]->due());
    }
    return best;
}

}  // namespace linesim
