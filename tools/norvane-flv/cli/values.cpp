// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace nflv {

namespace {

constexpr double kMaxSeconds = 1e8;  // three years: past any input, and exact in a double's milliseconds

}  // namespace

bool ParseInt(const std::string &text, long lo, long hi, int &out) {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || (text[0] == '-' && lo < 0))) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseDecimal(const std::string &text, double &out) {
    if (text.empty()) return false;
    int dots = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    if (dots > 1 || text == ".") return false;
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

bool ParseBitRate(const std::string &text, uint32_t &bitsPerSecond) {
    if (text.empty()) return false;
    std::string digits = text;
    double scale = 1;
    switch (digits.back()) {
    case 'k':
    case 'K':
        scale = 1e3;
        digits.pop_back();
        break;
    case 'M':
        scale = 1e6;
        digits.pop_back();
        break;
    default:
        break;
    }
    double v;
    if (!ParseDecimal(digits, v)) return false;
    v = std::round(v * scale);
    if (v < 1 || v > 4294967295.0) return false;
    bitsPerSecond = static_cast<uint32_t>(v);
    return true;
}

bool ParseSize(const std::string &text, int &width, int &height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int w, h;
    if (!ParseInt(text.substr(0, x), 1, kMaxDimension, w) || !ParseInt(text.substr(x + 1), 1, kMaxDimension, h))
        return false;
    width = w;
    height = h;
    return true;
}

bool ParseFrameRate(const std::string &text, Rational &rate) {
    long num, den;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int n, d;
        if (!ParseInt(text.substr(0, slash), 1, 1000000, n) || !ParseInt(text.substr(slash + 1), 1, 1000000, d))
            return false;
        num = n;
        den = d;
    } else {
        double v;
        if (!ParseDecimal(text, v)) return false;
        den = 1;
        const size_t dot = text.find('.');
        const size_t places = dot == std::string::npos ? 0 : text.size() - dot - 1;
        for (size_t i = 0; i < places && i < 3; ++i) den *= 10;
        num = std::lround(v * static_cast<double>(den));
    }
    if (num <= 0) return false;
    const long g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (static_cast<double>(num) / static_cast<double>(den) > 1000.0) return false;
    rate.num = static_cast<int>(num);
    rate.den = static_cast<int>(den);
    return true;
}

bool ParseTime(const std::string &text, double &seconds) {
    // ffmpeg's two forms: [HH:]MM:SS[.frac], and S[.frac] with an optional s, ms or us.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        std::string digits = text;
        double unit = 1;
        if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "ms") == 0) {
            unit = 1e-3;
            digits.resize(digits.size() - 2);
        } else if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "us") == 0) {
            unit = 1e-6;
            digits.resize(digits.size() - 2);
        } else if (digits.size() > 1 && digits.back() == 's') {
            digits.pop_back();
        }
        double v;
        if (!ParseDecimal(digits, v) || v * unit > kMaxSeconds) return false;
        seconds = v * unit;
        return true;
    }
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t at = text.find(':', from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    if (parts.size() > 3) return false;
    double total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        int whole;
        double v;
        if (last ? !ParseDecimal(parts[i], v) : !ParseInt(parts[i], 0, i == 0 ? 1000000 : 59, whole)) return false;
        if (!last) v = whole;
        if (last && (v >= 60 || parts[i].empty())) return false;
        total = total * 60 + v;
    }
    if (total > kMaxSeconds) return false;
    seconds = total;
    return true;
}

}  // namespace nflv
