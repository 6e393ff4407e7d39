"""What the GEOMS file holds: the quantities of the table that the template
names, in its units and dimensions, as variables for geoms.write_hdf5 or
write_hdf4."""

import numpy as np

from .air_mass import SCATTERING_KM
from .layout import LAYERS
from .quantities import QUANTITIES, Inputs
from .variable import Blocks, Variable


def variables(ds, series, meta, scattering_km=SCATTERING_KM):
    """The GEOMS variables of a paired series (see pairing.pair).  A value
    of each measurement, each layer or both is an array of that shape: one
    row for every measurement (the atmosphere) a broadcast array, a
    CONSTANT an array of one."""
    inputs = Inputs(ds, series.rows, series, meta, (scattering_km, None))
    sizes = {"DATETIME": len(series.rows), "ALTITUDE": LAYERS, "INDEPENDENT": 2, "CONSTANT": 1}
    out = []
    for q in QUANTITIES:
        spec = q.geoms
        if spec is None:
            continue
        values = (spec.form or q.form)(inputs)
        if not isinstance(values, Blocks) and np.asarray(values).dtype.kind != "S":
            values = np.broadcast_to(np.asarray(values, dtype=np.float64),
                                     tuple(sizes[d] for d in spec.dims))
        out.append(Variable(spec.name, spec.dims, spec.units,
                            {"VAR_DESCRIPTION": q.description.format(x=inputs),
                             "VAR_NOTES": q.notes.format(x=inputs)}, values))
    return out
