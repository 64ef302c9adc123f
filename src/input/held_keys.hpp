// What is held down, counted: a key (or modifier) shared by several held keys goes down with
// the first of them and up with the last, so that nothing stays stuck and nothing is let go of
// early.
#pragma once

#include <map>
#include <vector>

namespace tandrel::input {

template <class Code>
class HeldKeys {
  public:
    // Counts one more holder of `code`; true when it was not held before (it goes down now).
    bool hold(const Code& code) { return counts_[code]++ == 0; }

    // Counts one holder less; true when that was the last (it goes up now). A code not held
    // is left alone (false).
    bool let_go(const Code& code) {
        const auto found = counts_.find(code);
        if (found == counts_.end()) return false;
        if (--found->second > 0) return false;
        counts_.erase(found);
        return true;
    }

    bool holds(const Code& code) const { return counts_.contains(code); }
    bool empty() const { return counts_.empty(); }

    // Every code held, in ascending order.
    std::vector<Code> codes() const {
        std::vector<Code> all;
        for (const auto& held : counts_)
            all.push_back(held.first);
        return all;
    }

    void clear() { counts_.clear(); }

  private:
    std::map<Code, int> counts_;
};

}  // namespace tandrel::input
