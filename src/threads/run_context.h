// The run a thread works for. A run marks its own thread with its context
// (run_context_scope), and run_on_worker_threads hands the context of the
// thread that starts helpers to every helper, so that what any thread of a
// run reports reaches that run's caller, and two runs in two threads of one
// process never see each other's. The context itself is defined above this
// layer (progress/); here it is only carried.
#pragma once

struct run_context;

// The context of the calling thread's run, or none.
run_context* current_run_context();

// Marks the calling thread as working for context until the scope ends,
// then restores the mark it had.
class run_context_scope {
 public:
  explicit run_context_scope(run_context* context);
  run_context_scope(const run_context_scope&) = delete;
  run_context_scope& operator=(const run_context_scope&) = delete;
  ~run_context_scope();

 private:
  run_context* previous_;
};
