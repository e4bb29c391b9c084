"""Bearer checks shared by the API modules."""

from .http import HttpFailure


def user_identity(req, state):
    """The identity id of the request's user-plane token; 401 otherwise."""
    identity = state.identity_for_user_token(req.bearer())
    if identity is None or identity not in state.users:
        raise HttpFailure(401, {"error": "unauthorized"})
    return identity


def device_id(req, state):
    """The device id of the request's device token; 401 otherwise."""
    device = state.device_for_token(req.bearer())
    if device is None:
        raise HttpFailure(401, {"error": "unauthorized"})
    return device
