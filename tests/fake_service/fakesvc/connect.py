"""Connect recipes: GET /v1/user/connect/recipe (bearer: the user token), the recipe seeded
for the identity in the "recipes" section."""

import copy

from . import auth
from .http import HttpFailure, json_response


def get_recipe(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        recipe = state.recipes.get(identity)
        if recipe is None:
            raise HttpFailure(404, {"error": "no_recipe"})
        return json_response(copy.deepcopy(recipe))


def register(router):
    router.add("GET", "/v1/user/connect/recipe", get_recipe)
