/*
 * Shares points and tasks among worker threads under one mutex; workToDo wakes the workers and
 * news wakes the calling thread. A task moves from tasks to doneTasks and a job from jobs to
 * endedJobs, while the long work itself runs with the lock released. Workers loop over step, which
 * takes a task before a point. The calling thread adds work with match and queue, then waits and
 * collects with take.
 */
#include "engine/MatchPool.h"

#include <algorithm>
#include <utility>

#include "engine/SerialOpenCV.h"

namespace fz {

void MatchPool::run(int threads, const std::atomic<bool>* cancel,
                    const std::function<void(MatchPool&)>& body)
{
    runWithSerialOpenCV([&] {
        MatchPool pool(threads, cancel);
        pool.start();
        try {
            body(pool);
        } catch (...) {
            pool.stop();
            throw;
        }
        pool.stop();
    });
}

MatchPool::MatchPool(int threads, const std::atomic<bool>* cancel)
    : slotCount(std::max(threads, 1)), cancel(cancel)
{
}

MatchPool::~MatchPool()
{
    // run has already stopped the pool; a second stop finds no threads to join.
    stop();
}

void MatchPool::start()
{
    for (int slot = 0; slot < slotCount; ++slot) {
        try {
            // Threads start in slot order, so after a failure the running ones hold slots 0 up to
            // one less than the crew's size.
            crew.emplace_back(&MatchPool::work, this, slot);
        } catch (...) {
            // No more threads to be had: the ones started do the work, or
            // the calling thread in wait() when none could be.
            break;
        }
    }
}

void MatchPool::stop()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Set under the lock, so a worker that has just read quit as false is already waiting when
        // the notification comes and cannot miss it. Points in hand are completed; queued work is
        // left undone.
        quit = true;
    }
    workToDo.notify_all();
    for (std::thread& t : crew)
        t.join();
    crew.clear();
}

void MatchPool::match(std::size_t key, PairJob& job)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        jobs.emplace_back();
        jobs.back().key = key;
        jobs.back().work = &job;
    }
    // Wakes every worker, since one job usually has points for many; a task occupies a single
    // worker, so queue wakes one.
    workToDo.notify_all();
}

void MatchPool::queue(std::size_t key, std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        tasks.push_back(Task{key, std::move(task)});
    }
    workToDo.notify_one();
}

std::vector<std::size_t> MatchPool::withdrawQueued()
{
    std::list<Task> withdrawn;
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The swap keeps the lock short: keys are gathered and the task bodies destroyed after it
        // is released.
        withdrawn.swap(tasks);
    }
    std::vector<std::size_t> keys;
    for (const Task& t : withdrawn)
        keys.push_back(t.key);
    return keys;
}

void MatchPool::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(lock);
    // Without a crew nobody else would signal news, so the calling thread works as slot 0, and
    // with nothing to do it just sleeps for the timeout.
    if (crew.empty()) {
        if (!step(0, hold))
            news.wait_for(hold, timeout);
    } else if (doneTasks.empty() && endedJobs.empty()) {
        // Skipped when something has already ended, as its notification may have come before this
        // call. The wait can also end early, so a return does not promise that take() finds
        // anything.
        news.wait_for(hold, timeout);
    }
}

MatchPool::Taken MatchPool::take()
{
    std::list<Task> tasksTaken;
    std::list<Job> jobsTaken, toFinish;
    {
        const std::lock_guard<std::mutex> hold(lock);
        tasksTaken.swap(doneTasks);
        jobsTaken.swap(endedJobs);
        // After a cancel no worker comes back to a job it left, and no
        // worker ever takes up a job without points.
        for (auto it = jobs.begin(); it != jobs.end();) {
            // The iterator moves on before the splice, which would otherwise carry it into
            // toFinish.
            const auto here = it++;
            if (ended(*here))
                toFinish.splice(toFinish.end(), jobs, here);
        }
    }
    // Finishing fits a model, so it runs without the lock. These jobs have left the shared list
    // and no worker can reach them.
    for (Job& job : toFinish)
        finish(job);
    jobsTaken.splice(jobsTaken.end(), toFinish);
    Taken taken;
    for (const Task& t : tasksTaken)
        taken.tasks.push_back(t.key);
    for (Job& job : jobsTaken)
        taken.jobs.push_back(Ended{job.key, std::move(job.result)});
    return taken;
}

void MatchPool::work(int slot)
{
    std::unique_lock<std::mutex> hold(lock);
    while (!quit) {
        // No predicate is needed: after each wake, for whatever reason, the loop tests quit and
        // looks for work again.
        if (!step(slot, hold))
            workToDo.wait(hold);
    }
}

// Entered and left with the lock held, though it is released while the work runs. False means that
// nothing could be taken up.
bool MatchPool::step(int slot, std::unique_lock<std::mutex>& hold)
{
    if (!tasks.empty()) {
        runTask(hold);
        return true;
    }
    const auto job = claimable();
    if (job == jobs.end())
        return false;
    matchPoint(job, slot, hold);
    return true;
}

void MatchPool::runTask(std::unique_lock<std::mutex>& hold)
{
    std::list<Task> mine;
    mine.splice(mine.end(), tasks, tasks.begin());
    hold.unlock();
    try {
        mine.front().body();
    } catch (...) {
        // A task says how it went through what it leaves for the caller.
    }
    hold.lock();
    // Reached after a throw too, so the caller gets each key back and does not wait for it
    // forever.
    doneTasks.splice(doneTasks.end(), mine);
    news.notify_one();
}

void MatchPool::matchPoint(std::list<Job>::iterator job, int slot,
                           std::unique_lock<std::mutex>& hold)
{
    // Claiming the point and counting it as running happen under one lock. While running is above
    // 0 the job has not ended, so it stays in the list and the iterator remains valid. If two
    // workers hold the last two points, the first back sees running at 1 and leaves; the second
    // sees 0 and finishes the job.
    const std::size_t point = job->next++;
    ++job->running;
    hold.unlock();
    const bool matched = job->work->match(slot, point);
    if (matched)
        ++matchedPoints;
    hold.lock();
    --job->running;
    if (matched) {
        ++job->matched;
    } else if (!job->stopped) {
        // Only the first failure's message is kept. Points other workers already hold are still
        // matched and counted.
        job->stopped = true;
        job->error = job->work->slotError(slot);
    }
    if (!ended(*job))
        return;
    // The job is this thread's alone once out of the list: no other worker
    // finds it, and take() sees it only when handed back.
    std::list<Job> mine;
    mine.splice(mine.end(), jobs, job);
    hold.unlock();
    finish(mine.front());
    hold.lock();
    endedJobs.splice(endedJobs.end(), mine);
    news.notify_one();
}

std::list<MatchPool::Job>::iterator MatchPool::claimable()
{
    if (cancelled())
        return jobs.end();
    return std::find_if(jobs.begin(), jobs.end(), [](const Job& job) {
        return !job.stopped && job.next < job.work->pointCount();
    });
}

bool MatchPool::ended(const Job& job) const
{
    return job.running == 0 &&
           (job.next == job.work->pointCount() || job.stopped || cancelled());
}

void MatchPool::finish(Job& job)
{
    try {
        job.result = job.work->finish(job.matched);
        // A stopped job has unmatched points, so its result would read as cancelled; the reason
        // its tools failed replaces that.
        if (job.stopped)
            job.result.status = job.error;
    } catch (...) {
        job.result.status = {StatusKind::outOfMemory,
                             "the pair's result could not be made (out of memory)"};
    }
}

bool MatchPool::cancelled() const
{
    // Relaxed order is enough, as the flag only halts the handing out of points and no other data
    // is read on the strength of it.
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace fz
