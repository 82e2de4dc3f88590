// placeholder until the fixture exists
