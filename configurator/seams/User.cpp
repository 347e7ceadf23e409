#include "seams/User.h"

#include <stdexcept>

bool runHandler(User& user, const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::invalid_argument&) {
        user.message(box_caption::error, invalidArgumentText, User::Icon::Exclamation);
        return false;
    }
}
