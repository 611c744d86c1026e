#include "core/waiting.h"

namespace hzn::waiting {

namespace {
thread_local const Hook* current = nullptr;
}

Scope::Scope(Hook hook) : previous_(current), hook_(std::move(hook)) { current = &hook_; }
Scope::~Scope() { current = previous_; }

bool poll(const QString& what) {
    const Hook* hook = current;
    if (!hook || !*hook) return false;
    current = nullptr;
    const bool give_up = (*hook)(what);
    current = hook;
    return give_up;
}

bool active() { return current != nullptr; }

}  // namespace hzn::waiting
