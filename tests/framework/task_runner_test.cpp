/*
 * Checks that spawned tasks run independently of each other and of the caller. Promises and
 * futures carry thread ids and completion between the tasks and the test, with five-second limits
 * so that a stuck task fails instead of hanging.
 */
#include "task_runner.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace {

TEST(TaskRunner, RunsEachTaskOnAThreadOfItsOwn) {
  std::promise<std::thread::id> first_started;
  std::promise<void> release_first;
  // A shared future can be copied into the task, which a plain future cannot.
  auto release = release_first.get_future().share();
  ASSERT_TRUE(framework::spawn_task([&first_started, release] {
    first_started.set_value(std::this_thread::get_id());
    release.wait();  // a task that waits (on the network, say)
  }));
  auto first_id = first_started.get_future().get();
  std::promise<std::thread::id> second_ran;
  ASSERT_TRUE(framework::spawn_task([&second_ran] { second_ran.set_value(std::this_thread::get_id()); }));
  auto second = second_ran.get_future();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "held up by the waiting task";
  EXPECT_NE(second.get(), first_id);
  EXPECT_NE(first_id, std::this_thread::get_id());
  release_first.set_value();
}

TEST(TaskRunner, ATaskThatThrowsDoesNotEndTheProcess) {
  std::promise<void> after;
  ASSERT_TRUE(framework::spawn_task([] { throw std::runtime_error("boom"); }));
  // That this later task still runs shows the exception stayed inside the first one.
  ASSERT_TRUE(framework::spawn_task([&after] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
