#pragma once

#include "common/app_error.h"

// A failed fetch; the message is shown to the user as is.
class HttpError : public AppError
{
public:
    using AppError::AppError;
};
