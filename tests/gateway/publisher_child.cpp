// A publisher in a process of its own: connects, publishes one poll, says "ready" once the
// broker has acknowledged it, then waits to be killed.
//   gateway_publisher_child PORT PREFIX QUEUE

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "Polls.h"
#include "gateway/Publisher.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: gateway_publisher_child PORT PREFIX QUEUE\n");
        return 2;
    }
    gateway::MqttSettings mqtt;
    mqtt.enabled = true;
    mqtt.port = std::atoi(argv[1]);
    mqtt.prefix = argv[2];
    mqtt.clientId = "child-publisher";
    mqtt.keepaliveSeconds = 60;   // the broker learns of the death from the closed socket, not a timeout
    gateway::QueueSettings queue;
    queue.path = argv[3];
    gateway::PollStore store;
    gateway::Publisher publisher(mqtt, queue, store);
    std::string error;
    if (!publisher.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    publisher.publishPoll(gatewaytest::makePoll("line1", "m1", 1));
    for (int k = 0; k < 1000 && store.queueState().published < 1; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf(store.queueState().published >= 1 ? "ready\n" : "not acknowledged\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
