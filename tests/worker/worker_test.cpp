/*
 * Drives the worker's queue through single passes and once through its real loop, with a scripted
 * pipeline in place of the real one. A test inserts jobs, sets queue_running and sometimes a run
 * list, then runs passes and checks the rows, the shared state and the emitted events. With a run
 * list only the listed jobs are taken, without one the queued jobs go by creation time. The last
 * tests call the job state helpers directly, without a worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "worker/queue/job_state.h"
#include "worker/queue/queue_commands.h"
#include "worker/queue/worker_loop.h"

namespace zaltrin::worker {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;
using test::insert_job;
using test::job_status;

// A pipeline stand-in that records the jobs it ran and ends each as told.
struct ScriptedPipeline {
  std::vector<std::string> ran;
  std::function<JobOutcome(core::AppState&, storage::Job&)> next = [](core::AppState&, storage::Job&) {
    return JobOutcome(JobEnd::Completed);
  };
  // The returned function holds a pointer to this object, so the pipeline must stay in place while
  // the options are in use. It looks up `next` on each call, so a test can swap the script after
  // SetUp has installed the seam.
  ProcessJob seam() {
    return [this](core::AppHandle&, core::AppState& state, storage::Job& job) {
      ran.push_back(job.id);
      return next(state, job);
    };
  }
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    options.tick = 1ms;
    options.process_job = pipeline.seam();
  }
  core::AppState& state() { return app.state(); }
  // Passes until the queue stops (at most n).
  void run_until_idle(int n = 20) {
    // The limit keeps a queue that never stops from hanging the test; the checks that follow then
    // fail instead.
    for (int i = 0; i < n && state().queue_running; ++i) run_worker_pass(app, options);
  }
  // The job must exist: the first dereference takes the result of the query, the second the
  // optional job in it.
  storage::Job load(const std::string& id) { return **load_job_by_id(**state().db.lock(), id); }

  FakeApp app;
  ScriptedPipeline pipeline;
  WorkerOptions options;
};

TEST_F(WorkerTest, IdleWorkerDoesNothing) {
  insert_job(state(), {.id = "a"});
  {
    auto db = state().db.lock();  // a pass that touched the database would wait here
    auto pass = std::async(std::launch::async, [&] { run_worker_pass(app, options); });
    EXPECT_EQ(pass.wait_for(test::PATIENCE), std::future_status::ready);
  }
  EXPECT_TRUE(pipeline.ran.empty());
  EXPECT_TRUE(app.events().empty());
}

// A poisoned database lock says nothing about the queue: the pass ends, the queue keeps running.
TEST_F(WorkerTest, PoisonedDatabaseLockEndsOnlyThePass) {
  insert_job(state(), {.id = "a"});
  **state().run_list.lock() = std::vector<std::string>{"a"};
  state().queue_running = true;
  state().db.poison_for_test();
  run_worker_pass(app, options);
  EXPECT_TRUE(pipeline.ran.empty());
  EXPECT_TRUE(state().queue_running);
  EXPECT_EQ(**state().run_list.lock(), std::vector<std::string>{"a"});
  EXPECT_TRUE(app.events().empty());
}

TEST_F(WorkerTest, WholeQueueRunsOldestFirstThenStops) {
  insert_job(state(), {.id = "late", .created_at = 20});
  // Inserted second but created first, so running it first shows that the order comes from
  // created_at and not from insertion. The finished job is older still and must be passed over.
  insert_job(state(), {.id = "early", .created_at = 10});
  insert_job(state(), {.id = "finished", .status = "done", .created_at = 5});
  state().queue_running = true;
  // Takes three passes: one for each queued job, and a last one that finds nothing and stops the
  // queue.
  run_until_idle();
  EXPECT_EQ(pipeline.ran, (std::vector<std::string>{"early", "late"}));
  EXPECT_FALSE(state().queue_running);

  auto job = load("early");
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.progress, 1.0);
  EXPECT_TRUE(job.finished_at.has_value());
  EXPECT_TRUE(job.started_at.has_value());
  EXPECT_FALSE(job.stage.has_value());
  // running, done + queue:changed per job, then the stop.
  EXPECT_EQ(app.event_names(),
            (std::vector<std::string>{"job:updated", "job:updated", "queue:changed", "job:updated",
                                      "job:updated", "queue:changed", "queue:changed"}));
  EXPECT_EQ(app.events()[0].payload["status"], "running");
  EXPECT_EQ(app.events()[1].payload["status"], "done");
}

TEST_F(WorkerTest, RunListSkipsJobsThatAreNotQueuedAndStopsWhenUsedUp) {
  insert_job(state(), {.id = "done-one", .status = "done"});
  insert_job(state(), {.id = "third"});
  insert_job(state(), {.id = "other"});
  **state().run_list.lock() = std::vector<std::string>{"done-one", "removed", "third"};
  state().queue_running = true;
  run_until_idle();
  EXPECT_EQ(pipeline.ran, (std::vector<std::string>{"third"}));
  EXPECT_FALSE(state().queue_running);
  // The used-up list is reset to no list at all, not to an empty one. "other" is queued but was
  // not listed, so it must not run.
  EXPECT_FALSE(**state().run_list.lock());
  EXPECT_EQ(job_status(state(), "other"), "queued");
}

TEST_F(WorkerTest, OutcomesDecideTheFinalValues) {
  struct Case {
    JobOutcome outcome;
    bool queue_running_after;
    const char* status;
  };
  // A canceled job ends by the state of the queue: "canceled" if the queue still runs, since only
  // this job was given up, but "queued" if the queue was stopped, so that the job can run again
  // later.
  const Case cases[] = {
      {JobEnd::Canceled, true, "canceled"},
      {JobEnd::Canceled, false, "queued"},
      {std::unexpected(JobError{"asr_failed", "boom"}), true, "failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "job" + std::to_string(n++);
    insert_job(state(), {.id = id, .created_at = n});
    **state().run_list.lock() = std::vector<std::string>{id};
    state().queue_running = true;
    pipeline.next = [&](core::AppState& s, storage::Job&) {
      // Set while the job runs, because the pass reads the flag after the pipeline returns to
      // choose the final status.
      s.queue_running = c.queue_running_after;
      return c.outcome;
    };
    run_worker_pass(app, options);
    auto job = load(id);
    EXPECT_EQ(job.status, c.status) << id;
    EXPECT_EQ(job.progress, 0.0) << id;
    EXPECT_FALSE(job.finished_at.has_value()) << id;
    EXPECT_FALSE(job.stage.has_value()) << id;
    EXPECT_EQ(job.error_code, c.outcome ? std::nullopt : std::optional<std::string>("asr_failed")) << id;
  }
}

TEST_F(WorkerTest, MissingModelFailsTheJobAndStopsTheQueue) {
  insert_job(state(), {.id = "a", .created_at = 1});
  insert_job(state(), {.id = "b", .created_at = 2});
  **state().run_list.lock() = std::vector<std::string>{"a", "b"};
  state().queue_running = true;
  pipeline.next = [](core::AppState&, storage::Job&) {
    return JobOutcome(std::unexpected(model_missing_error("no model")));
  };
  // One pass must do it all: fail the job, stop the queue and drop the run list, so that "b" is
  // not tried and stays queued.
  run_worker_pass(app, options);
  EXPECT_FALSE(state().queue_running);
  EXPECT_FALSE(**state().run_list.lock());
  EXPECT_EQ(app.count("queue:changed"), 2u);
  auto job = load("a");
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error_code, "model_missing");
  EXPECT_EQ(job.error_message, "no model");
  EXPECT_EQ(job_status(state(), "b"), "queued");
}

TEST_F(WorkerTest, ASummaryWaitingForTheEngineKeepsTheNextJobQueued) {
  insert_job(state(), {.id = "a"});
  **state().run_list.lock() = std::vector<std::string>{"a"};
  state().queue_running = true;
  state().active_summaries = 1;
  run_worker_pass(app, options);
  // The second pass shows that waiting does not use up the run list entry or stop the queue; the
  // job runs as soon as the count is back at 0.
  run_worker_pass(app, options);
  EXPECT_TRUE(pipeline.ran.empty());
  EXPECT_EQ(job_status(state(), "a"), "queued");
  EXPECT_TRUE(state().queue_running);
  state().active_summaries = 0;
  run_until_idle();
  EXPECT_EQ(pipeline.ran, (std::vector<std::string>{"a"}));
}

TEST_F(WorkerTest, StopCommandsEndTheRunningJob) {
  // stop_queue: the job goes back to "queued" and the queue halts.
  insert_job(state(), {.id = "a"});
  ASSERT_TRUE(start_jobs(app, {}).has_value());  // empty list: nothing changes
  state().queue_running = true;
  pipeline.next = [&](core::AppState& s, storage::Job&) {
    // Called from inside the running job, as a command arriving in mid-run would be. The script
    // ends as canceled only if stop_queue has raised stop_requested; otherwise the job would
    // complete and the status check below would fail.
    EXPECT_TRUE(stop_queue(app).has_value());
    return s.stop_requested ? JobOutcome(JobEnd::Canceled) : JobOutcome(JobEnd::Completed);
  };
  run_worker_pass(app, options);
  EXPECT_EQ(job_status(state(), "a"), "queued");
  EXPECT_FALSE(state().queue_running);
  EXPECT_EQ(app.count("queue:changed"), 1u);
}

TEST_F(WorkerTest, RealLoopRunsUntilAskedToQuit) {
  insert_job(state(), {.id = "a"});
  state().queue_running = true;
  std::atomic<bool> quit{false};
  options.quit = &quit;
  std::thread loop([&] { run_worker_loop(app, options); });
  // The first event follows the finished job, the second the stop of the empty queue. A failed
  // wait must not leave the test here, since destroying a thread that was not joined ends the
  // whole process.
  EXPECT_TRUE(app.wait_for("queue:changed", 2));
  quit = true;
  loop.join();
  EXPECT_EQ(job_status(state(), "a"), "done");
}

TEST(JobState, UpdatesAndEvents) {
  FakeApp app;
  app.run_setup();
  auto& state = app.state();
  insert_job(state, {.id = "a", .error_code = "old"});
  {
    auto db = state.db.lock();
    ASSERT_TRUE(set_job_status(**db, "a", "failed").has_value());
    // Only "done" sets the finish time; a failed job has none.
    EXPECT_FALSE((**load_job_by_id(**db, "a")).finished_at.has_value());
    ASSERT_TRUE(set_job_status(**db, "a", "done").has_value());
    EXPECT_TRUE((**load_job_by_id(**db, "a")).finished_at.has_value());
    auto started = set_job_stage(**db, "a", "decode");
    ASSERT_TRUE(started.has_value() && started->has_value());
    EXPECT_EQ((**load_job_by_id(**db, "a")).stage, "decode");
    ASSERT_TRUE(set_job_stage(**db, "a", std::nullopt).has_value());
    auto job = **load_job_by_id(**db, "a");
    EXPECT_FALSE(job.stage.has_value());
    EXPECT_FALSE(job.stage_started_at.has_value());
    // An unknown id is a successful query without a job, not an error.
    EXPECT_FALSE(*load_job_by_id(**db, "nope"));
  }
  auto job = **load_job_by_id(**state.db.lock(), "a");
  // The status in the event comes from the argument, not from the job: the loaded row says "done",
  // the payload "running".
  emit_job_updated(app, job, "running", 0.25, std::nullopt);
  const auto payload = app.events().back().payload;
  EXPECT_EQ(payload["status"], "running");
  EXPECT_EQ(payload["progress"], 0.25);
  EXPECT_TRUE(payload["errorCode"].is_null());

  app.clear_events();
  emit_runtime_changed(app, state.current_backend, "CPU");
  // Repeating the backend name emits nothing, because current_backend remembers the last one
  // announced.
  emit_runtime_changed(app, state.current_backend, "CPU");
  EXPECT_EQ(app.count("runtime:changed"), 1u);
  emit_runtime_changed(app, state.current_backend, "Vulkan");
  EXPECT_EQ(app.count("runtime:changed"), 2u);
}

TEST(JobState, TempFilesGoUnlessKept) {
  test::TempDir dir;
  auto files = temp_files_for(dir.path(), "j1");
  EXPECT_EQ(files.wav, dir.path() / "tmp" / "j1.wav");
  remove_job_temp_files(files);  // nothing there: nothing happens
  test::write_file(files.wav, "w");
  test::write_file(dir.path() / "tmp" / "j1.json", "{}");
  files.keep_temp = true;
  remove_job_temp_files(files);
  EXPECT_TRUE(std::filesystem::exists(files.wav));
  files.keep_temp = false;
  // Removal goes by the job's id and takes the .json beside the .wav as well.
  remove_job_temp_files(files);
  EXPECT_FALSE(std::filesystem::exists(files.wav));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp" / "j1.json"));
}

}  // namespace
}  // namespace zaltrin::worker
