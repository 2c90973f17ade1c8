// One set of worker threads behind several lanes. Each lane hands its jobs
// back in the order they were submitted, as OrderedPool does; the workers
// take urgent lanes' jobs before the others'. Workers start only when a job
// finds none idle, and never more than the pool's count for all lanes
// together. A job that no worker has started when its result is asked for
// runs on the asking thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qomz::codec {

class LanePool {
public:
    explicit LanePool(int threads) : threads_(threads > 0 ? size_t(threads) : 1) {}
    // Every lane must be drained (next() until null) before the pool goes.
    ~LanePool() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    LanePool(const LanePool&) = delete;
    LanePool& operator=(const LanePool&) = delete;

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
        bool started = false, done = false;  // under m_
    };

public:
    template <class Job>
    class Lane {
    public:
        Lane(LanePool& pool, bool urgent, std::function<void(Job&)> work)
            : pool_(pool), urgent_(urgent), work_(std::move(work)) {}
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

        void submit(std::shared_ptr<Job> job) {
            auto e = std::make_shared<Entry>();
            e->job = std::move(job);
            e->lane = this;
            std::lock_guard<std::mutex> g(pool_.m_);
            order_.push_back(e);
            pool_.queueLocked(std::move(e), urgent_);
        }
        size_t pending() const {
            std::lock_guard<std::mutex> g(pool_.m_);
            return order_.size();
        }
        // True when the oldest job has finished (next() would not wait).
        bool frontDone() const {
            std::lock_guard<std::mutex> g(pool_.m_);
            return !order_.empty() && order_.front()->done;
        }
        // The oldest job, once done; null when nothing is pending. A job
        // that no worker has started yet runs here: the caller would
        // only wait.
        std::shared_ptr<Job> next() {
            std::unique_lock<std::mutex> g(pool_.m_);
            if (order_.empty()) return nullptr;
            std::shared_ptr<Entry> e = std::move(order_.front());
            order_.pop_front();
            if (!e->started) {
                pool_.unqueueLocked(e.get(), urgent_);
                e->started = true;
                g.unlock();
                e->run();
                g.lock();
                e->done = true;
            }
            pool_.done_.wait(g, [&] { return e->done; });
            return std::move(e->job);
        }

    private:
        struct Entry : LanePool::Task {
            std::shared_ptr<Job> job;
            Lane* lane = nullptr;
            void run() override { lane->work_(*job); }
        };
        LanePool& pool_;
        const bool urgent_;
        std::function<void(Job&)> work_;
        std::deque<std::shared_ptr<Entry>> order_;  // under the pool's lock
    };

private:
    void queueLocked(std::shared_ptr<Task> t, bool urgent) {
        (urgent ? urgent_ : queue_).push_back(std::move(t));
        if (urgent_.size() + queue_.size() > idle_ && workers_.size() < threads_)
            workers_.emplace_back([this] { work(); });
        cv_.notify_one();
    }
    void unqueueLocked(const Task* t, bool urgent) {
        std::deque<std::shared_ptr<Task>>& q = urgent ? urgent_ : queue_;
        for (auto i = q.begin(); i != q.end(); ++i)
            if (i->get() == t) {
                q.erase(i);
                return;
            }
    }
    void work() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            ++idle_;
            cv_.wait(g, [&] { return stop_ || !urgent_.empty() || !queue_.empty(); });
            --idle_;
            std::deque<std::shared_ptr<Task>>& q = !urgent_.empty() ? urgent_ : queue_;
            if (q.empty()) return;
            std::shared_ptr<Task> t = std::move(q.front());
            q.pop_front();
            t->started = true;
            g.unlock();
            t->run();
            g.lock();
            t->done = true;
            // Let go of the job before its lane sees it done, so that the
            // taker holds the only reference (and may reuse what it owns).
            t.reset();
            done_.notify_all();
        }
    }

    const size_t threads_;
    mutable std::mutex m_;
    std::condition_variable cv_, done_;
    std::deque<std::shared_ptr<Task>> urgent_, queue_;
    std::vector<std::thread> workers_;  // started by submissions, joined at the end
    size_t idle_ = 0;                   // workers waiting for a job
    bool stop_ = false;
};

}  // namespace qomz::codec
