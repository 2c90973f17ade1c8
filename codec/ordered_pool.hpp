// Worker threads that run jobs in any order and hand results back in the
// order they were submitted. With zero threads, jobs run in next(). Workers
// start only when a job finds none idle, so a small input costs no thread
// start-ups it does not use.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qomz::codec {

template <class Job>
class OrderedPool {
public:
    using Work = std::function<void(Job&)>;

    OrderedPool(int threads, Work work)
        : work_(std::move(work)), threads_(threads > 0 ? size_t(threads) : 0) {}
    ~OrderedPool() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    void submit(std::shared_ptr<Job> job) {
        auto e = std::make_shared<Entry>();
        e->job = std::move(job);
        std::lock_guard<std::mutex> g(m_);
        order_.push_back(e);
        if (threads_ > 0) {
            queue_.push_back(e);
            if (queue_.size() > idle_ && workers_.size() < threads_) workers_.emplace_back([this] { run(); });
            cv_.notify_one();
        }
    }
    size_t pending() const {
        std::lock_guard<std::mutex> g(m_);
        return order_.size();
    }
    // True when the oldest job has finished (next() would not wait).
    bool frontDone() const {
        std::lock_guard<std::mutex> g(m_);
        return threads_ > 0 && !order_.empty() && order_.front()->done;
    }
    // The oldest job, once done; null when nothing is pending.
    std::shared_ptr<Job> next() {
        std::shared_ptr<Entry> e;
        {
            std::unique_lock<std::mutex> g(m_);
            if (order_.empty()) return nullptr;
            e = order_.front();
            order_.pop_front();
            if (threads_ > 0) done_.wait(g, [&] { return e->done; });
        }
        if (threads_ == 0) work_(*e->job);
        return e->job;
    }

private:
    struct Entry {
        std::shared_ptr<Job> job;
        bool done = false;
    };
    void run() {
        for (;;) {
            std::shared_ptr<Entry> e;
            {
                std::unique_lock<std::mutex> g(m_);
                ++idle_;
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                --idle_;
                if (queue_.empty()) return;
                e = queue_.front();
                queue_.pop_front();
            }
            work_(*e->job);
            {
                std::lock_guard<std::mutex> g(m_);
                e->done = true;
            }
            done_.notify_all();
        }
    }

    Work work_;
    mutable std::mutex m_;
    std::condition_variable cv_, done_;
    std::deque<std::shared_ptr<Entry>> order_, queue_;
    std::vector<std::thread> workers_;  // started by submit(), joined at the end
    const size_t threads_;
    size_t idle_ = 0;  // workers waiting for a job
    bool stop_ = false;
};

}  // namespace qomz::codec
