#include "shell/answer_store.hpp"

#include <cstdio>

namespace lumbra_app_lib::shell {

AnswerStore::AnswerStore() {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source()};
    random_.seed(seed);
}

std::string AnswerStore::put(std::string text) {
    char ticket[33];
    std::snprintf(ticket, sizeof ticket, "%016llx%016llx",
                  static_cast<unsigned long long>(random_()),
                  static_cast<unsigned long long>(random_()));
    answers_.insert_or_assign(ticket, std::move(text));
    return ticket;
}

std::optional<std::string> AnswerStore::take(std::string_view ticket) {
    const auto found = answers_.find(std::string(ticket));
    if (found == answers_.end()) return std::nullopt;
    std::string text = std::move(found->second);
    answers_.erase(found);
    return text;
}

}  // namespace lumbra_app_lib::shell
