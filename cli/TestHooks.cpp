/*
 * Answers both queries through one search of a comma-separated list, in which the first matching
 * word wins.
 */
#include "TestHooks.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr char kVariable[] = "TRALVO_TEST_HOOKS";

// The hook's word as set ("word" or "word=value"); false when it is not.
bool find_hook(const char *word, std::string &found)
{
    const char *hooks = std::getenv(kVariable);
    if (hooks == nullptr) return false;
    std::istringstream words(hooks);
    const size_t length = std::strlen(word);
    // The length or '=' test keeps a mere prefix from matching: "pause" finds "pause=x" but not
    // "pauses".
    while (std::getline(words, found, ','))
        if (found.compare(0, length, word) == 0 && (found.size() == length || found[length] == '=')) return true;
    return false;
}

}  // namespace

bool TestHookOn(const char *word)
{
    std::string found;
    return find_hook(word, found);
}

std::string TestHookValue(const char *word)
{
    std::string found;
    // A bare word has no value to cut out.
    if (!find_hook(word, found) || found.size() <= std::strlen(word)) return "";
    return found.substr(std::strlen(word) + 1);
}
