/*
 * Each thread's run lives in a thread_local pointer; scopes save and restore it, so they nest.
 */
#include "threads/run_context.h"

namespace {

thread_local run_context* current = nullptr;

}  // namespace

run_context* current_run_context() { return current; }

run_context_scope::run_context_scope(run_context* context) : previous_(current) { current = context; }

run_context_scope::~run_context_scope() { current = previous_; }
