"""Entry-point fuzzing of every function of the module: arbitrary values
for its positional and keyword parameters (the names taken from its text
signature, plus unknown ones), processors that raise or return anything,
and scorer objects.  Refusals must be ordinary exceptions; a SystemError or
a crash is a fault."""

import inspect
import sys

import atheris

with atheris.instrument_imports():
    import values

import _vantomir

FUNCTIONS = sorted(
    name for name in dir(_vantomir)
    if not name.startswith("_") and not isinstance(getattr(_vantomir, name), type)
)
PARAMETERS = {}
for name in FUNCTIONS:
    try:
        PARAMETERS[name] = list(inspect.signature(getattr(_vantomir, name)).parameters)
    except (TypeError, ValueError):
        PARAMETERS[name] = []
SCORER_NAMES = ["ratio", "partial_ratio", "token_sort_ratio", "WRatio", "wratio", "QRatio",
                "levenshtein", "indel", "", "nonsense"]
# Batch functions get short lists, so that one input stays fast.
BATCH = {"extract", "extract_one", "extract_iter", "cdist", "cosine_similarity_matrix"}


def processor(fdp):
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind == 0:
        return None
    if kind == 1:
        return _vantomir.default_process
    if kind == 2:
        result = values.value(fdp)
        return lambda x: result
    if kind == 3:
        def raising(x):
            raise values.FuzzError("processor failed")
        return raising
    return str


def argument(fdp, parameter):
    if parameter == "processor":
        return processor(fdp)
    if parameter == "scorer" and fdp.ConsumeBool():
        if fdp.ConsumeBool():
            return fdp.PickValueInList(SCORER_NAMES)
        return getattr(_vantomir, fdp.PickValueInList(FUNCTIONS))
    if parameter in ("score_cutoff", "score_hint", "prefix_weight") and fdp.ConsumeBool():
        return fdp.PickValueInList(values.FLOATS + [None, 0, 100, -5])
    if parameter in ("choices", "queries") and fdp.ConsumeBool():
        return [values.value(fdp) for _ in range(fdp.ConsumeIntInRange(0, 40))]
    return values.value(fdp)


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    name = fdp.PickValueInList(FUNCTIONS)
    function = getattr(_vantomir, name)
    parameters = PARAMETERS[name]
    positional = fdp.ConsumeIntInRange(0, len(parameters) + 1)
    args = [argument(fdp, parameters[k] if k < len(parameters) else "") for k in range(positional)]
    kwargs = {}
    for parameter in parameters[positional:]:
        if fdp.ConsumeBool():
            kwargs[parameter] = argument(fdp, parameter)
    if fdp.ConsumeIntInRange(0, 15) == 0:
        kwargs[values.text(fdp, 6)] = values.value(fdp)
    result = values.call(function, *args, **kwargs)
    if name == "extract_iter" and result is not None:
        values.call(list, result)


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
